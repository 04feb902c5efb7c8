// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "text.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

// The ECI assignment number of UTF-8 (ISO/IEC 18004, AIM ECI 000026).
static const unsigned int eciUtf8 = 26;

// The scalar value of the UTF-8 sequence at `at` in *scalar; returns the
// sequence's length, or 0 when it is not the shortest form of a scalar
// value. `surrogates`: a surrogate's own three bytes count as valid (WTF-8).
// A sequence cut short by the terminator is invalid, so nothing past it is
// read.
static size_t decodeUtf8(const unsigned char *at, uint32_t *scalar, bool surrogates) {
  const unsigned lead = at[0];
  size_t length;
  uint32_t value, least;
  if (lead < 0x80) {
    *scalar = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; i++) {
    if ((at[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at[i] & 0x3Fu);
  }
  if (value < least || value > 0x10FFFF) return 0;
  if (!surrogates && value >= 0xD800 && value <= 0xDFFF) return 0;
  *scalar = value;
  return length;
}

TextForm Text_form(const char *text) {
  const unsigned char *at = (const unsigned char *)text;
  bool ascii = true;
  while (*at != 0) {
    uint32_t scalar;
    const size_t length = decodeUtf8(at, &scalar, false);
    if (length == 0) return TEXT_BYTES;
    if (length > 1) ascii = false;
    at += length;
  }
  return ascii ? TEXT_ASCII : TEXT_UTF8;
}

// What a failed call of libqrencode means: out of memory, or a text that it
// takes no symbol for (too long for version 40, or empty).
static TextEncodeResult libraryFailure(void) {
  return errno == ENOMEM ? TEXT_ENCODE_NO_MEMORY : TEXT_ENCODE_REFUSED;
}

// `text` as one segment into *code: when `markedUtf8`, 8-bit after ECI 26;
// otherwise alphanumeric when every character is one of that mode's
// (digits, upper-case letters and " $%*+-./:"), else 8-bit.
static TextEncodeResult encodeOneSegment(const char *text, bool markedUtf8, QRcode **code) {
  // Far more than version 40 holds, and so refused, whatever follows.
  const size_t size = strlen(text);
  if (size > INT_MAX) return TEXT_ENCODE_REFUSED;
  const unsigned char *bytes = (const unsigned char *)text;
  const QRencodeMode mode =
      !markedUtf8 && QRinput_check(QR_MODE_AN, (int)size, bytes) == 0 ? QR_MODE_AN : QR_MODE_8;
  QRinput *input = QRinput_new2(0, QR_ECLEVEL_H);
  if (input == NULL) return TEXT_ENCODE_NO_MEMORY;
  errno = 0;
  if ((markedUtf8 && QRinput_appendECIheader(input, eciUtf8) != 0) ||
      QRinput_append(input, mode, (int)size, bytes) != 0) {
    const TextEncodeResult result = libraryFailure();
    QRinput_free(input);
    return result;
  }
  *code = QRcode_encodeInput(input);
  const TextEncodeResult result = *code == NULL ? libraryFailure() : TEXT_ENCODE_OK;
  QRinput_free(input);
  return result;
}

// The modes of the split of fewest bits, in the order that settles its ties.
enum SplitMode { SPLIT_NUMERIC = 0, SPLIT_ALPHANUMERIC, SPLIT_8BIT, SPLIT_MODES };

static const QRencodeMode splitLibraryMode[SPLIT_MODES] = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8};

// The versions fall into three classes, 1-9, 10-26 and 27-40, by the width
// of a segment's character count: its bits per mode and class.
enum { SPLIT_CLASSES = 3 };
static const int splitClassLastVersion[SPLIT_CLASSES] = {9, 26, 40};
static const uint64_t splitCountBits[SPLIT_MODES][SPLIT_CLASSES] = {
    {10, 12, 14}, {9, 11, 13}, {8, 16, 16}};

// Costs below are in sixths of a bit, so that a digit (10 bits for three)
// and an alphanumeric character (11 bits for two) cost a whole number; a
// segment's data takes its cost rounded up to whole bits.
static const uint64_t splitNoWay = UINT64_MAX;
static const uint64_t splitModeBits = 4;
static const uint64_t splitEciBits = 4 + 8;  // the mode, and an assignment number below 128

static uint64_t splitWholeBits(uint64_t sixths) { return (sixths + 5) / 6 * 6; }

// The cost of `byte` in `mode`, or splitNoWay where the mode has no such
// character.
static uint64_t splitByteCost(SplitMode mode, unsigned char byte) {
  static const char alphanumeric[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  switch (mode) {
    case SPLIT_NUMERIC:
      return byte >= '0' && byte <= '9' ? 20 : splitNoWay;
    case SPLIT_ALPHANUMERIC:
      return memchr(alphanumeric, byte, sizeof alphanumeric - 1) != NULL ? 33 : splitNoWay;
    default:
      return 48;
  }
}

// The split of fewest bits of the `size` bytes at `bytes` in the versions of
// class `versionClass`, after ECI 26 when `markedUtf8`: the mode of each byte
// in modes[]. A byte that is no digit or alphanumeric character is 8-bit, so
// that a UTF-8 character is never cut between segments. Returns false when
// memory runs out.
static bool splitFewestBits(const unsigned char *bytes, size_t size, bool markedUtf8,
                            int versionClass, unsigned char *modes) {
  // came[i * SPLIT_MODES + m]: the mode of byte i - 1 on the cheapest way
  // that puts byte i in mode m.
  unsigned char *came = (unsigned char *)malloc(size * SPLIT_MODES);
  if (came == NULL) return false;
  // The cheapest way so far with the last byte in each mode.
  uint64_t cost[SPLIT_MODES] = {splitNoWay, splitNoWay, splitNoWay};
  for (size_t i = 0; i < size; i++) {
    uint64_t next[SPLIT_MODES];
    for (int m = 0; m < SPLIT_MODES; m++) {
      const uint64_t own = splitByteCost((SplitMode)m, bytes[i]);
      const uint64_t header = 6 * (splitModeBits + splitCountBits[m][versionClass]);
      next[m] = splitNoWay;
      if (own == splitNoWay) continue;
      if (i == 0) {
        next[m] = (markedUtf8 ? 6 * splitEciBits : 0) + header + own;
        continue;
      }
      // The segment goes on, or a new one starts after the last one's
      // whole bits; ties go on, then to the first mode.
      if (cost[m] != splitNoWay) {
        next[m] = cost[m] + own;
        came[i * SPLIT_MODES + (size_t)m] = (unsigned char)m;
      }
      for (int k = 0; k < SPLIT_MODES; k++) {
        if (k == m || cost[k] == splitNoWay) continue;
        const uint64_t switched = splitWholeBits(cost[k]) + header + own;
        if (switched < next[m]) {
          next[m] = switched;
          came[i * SPLIT_MODES + (size_t)m] = (unsigned char)k;
        }
      }
    }
    memcpy(cost, next, sizeof cost);
  }
  int mode = SPLIT_8BIT;  // takes any byte
  for (int m = SPLIT_MODES - 1; m-- > 0;) {
    if (cost[m] != splitNoWay && splitWholeBits(cost[m]) <= splitWholeBits(cost[mode])) mode = m;
  }
  for (size_t i = size; i-- > 0;) {
    modes[i] = (unsigned char)mode;
    if (i > 0) mode = came[i * SPLIT_MODES + (size_t)mode];
  }
  free(came);
  return true;
}

// The symbol of `size` bytes at `bytes` as the segments that modes[] gives,
// after ECI 26 when `markedUtf8`, in the smallest version that libqrencode
// finds for them, or NULL (errno set by libqrencode).
static QRcode *encodeSplit(const unsigned char *bytes, size_t size, bool markedUtf8,
                           const unsigned char *modes) {
  QRinput *input = QRinput_new2(0, QR_ECLEVEL_H);
  if (input == NULL) return NULL;
  bool appended = !markedUtf8 || QRinput_appendECIheader(input, eciUtf8) == 0;
  for (size_t start = 0, end; appended && start < size; start = end) {
    for (end = start + 1; end < size && modes[end] == modes[start];) end++;
    appended = QRinput_append(input, splitLibraryMode[modes[start]], (int)(end - start),
                              bytes + start) == 0;
  }
  QRcode *code = appended ? QRcode_encodeInput(input) : NULL;
  const int saved = errno;
  QRinput_free(input);
  errno = saved;
  return code;
}

// `text` as the split of fewest bits into *code, in the smallest version
// that libqrencode finds for it. A split's bits depend on the class of the
// version, so each class has its own split; the first whose symbol falls in
// that class or below is the smallest (a smaller version of a lower class
// would have held that class's own split, which takes no more bits there).
static TextEncodeResult encodeFewestBits(const char *text, bool markedUtf8, QRcode **code) {
  const size_t size = strlen(text);
  if (size > INT_MAX) return TEXT_ENCODE_REFUSED;
  const unsigned char *bytes = (const unsigned char *)text;
  unsigned char *modes = (unsigned char *)malloc(size);
  if (modes == NULL) return TEXT_ENCODE_NO_MEMORY;
  TextEncodeResult result = TEXT_ENCODE_REFUSED;
  for (int c = 0; c < SPLIT_CLASSES; c++) {
    if (!splitFewestBits(bytes, size, markedUtf8, c, modes)) {
      result = TEXT_ENCODE_NO_MEMORY;
      break;
    }
    errno = 0;
    QRcode *symbol = encodeSplit(bytes, size, markedUtf8, modes);
    if (symbol == NULL && errno != ERANGE) {
      result = libraryFailure();
      break;
    }
    if (symbol != NULL && symbol->version <= splitClassLastVersion[c]) {
      *code = symbol;
      result = TEXT_ENCODE_OK;
      break;
    }
    QRcode_free(symbol);  // too long for this class, or for version 40
  }
  free(modes);
  return result;
}

TextEncodeResult Text_encode(const char *text, QRcode **code) {
  *code = NULL;
  if (Text_form(text) == TEXT_UTF8) {
    const TextEncodeResult result = encodeOneSegment(text, true, code);
    // Too long as one segment: digits and alphanumeric runs take less room.
    if (result == TEXT_ENCODE_REFUSED) return encodeFewestBits(text, true, code);
    return result;
  }
  errno = 0;
  *code = QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  if (*code != NULL) return TEXT_ENCODE_OK;
  // The split's segments do not fit version 40: each switch between digits
  // and other characters costs a segment header, so that a long mix of them
  // can take more room than one segment, which holds any text of up to 1,273
  // bytes (8-bit) or 1,852 characters (alphanumeric); past that, the split
  // of fewest bits.
  if (errno != ERANGE) return libraryFailure();
  const TextEncodeResult result = encodeOneSegment(text, false, code);
  if (result == TEXT_ENCODE_REFUSED) return encodeFewestBits(text, false, code);
  return result;
}

// The scalar value that starts at `units` in *scalar; returns how many code
// units it takes. A surrogate that is not half of a pair stands for itself,
// or for U+FFFD.
static size_t decodeUtf16(const wchar_t *units, uint32_t *scalar, TextLoneSurrogates lone) {
  const uint32_t unit = (uint32_t)units[0];
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const uint32_t next = (uint32_t)units[1];  // the terminator at worst
    if (next >= 0xDC00 && next <= 0xDFFF) {
      *scalar = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
      return 2;
    }
  }
  const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
  *scalar = surrogate && lone == TEXT_REPLACE_LONE_SURROGATES ? 0xFFFD : unit;
  return 1;
}

// Puts the UTF-8 form of `scalar` at `out` when it is not NULL; returns its
// length.
static size_t encodeUtf8(uint32_t scalar, char *out) {
  unsigned char bytes[4];
  size_t length;
  if (scalar < 0x80) {
    bytes[0] = (unsigned char)scalar;
    length = 1;
  } else if (scalar < 0x800) {
    bytes[0] = (unsigned char)(0xC0 | (scalar >> 6));
    bytes[1] = (unsigned char)(0x80 | (scalar & 0x3F));
    length = 2;
  } else if (scalar < 0x10000) {
    bytes[0] = (unsigned char)(0xE0 | (scalar >> 12));
    bytes[1] = (unsigned char)(0x80 | ((scalar >> 6) & 0x3F));
    bytes[2] = (unsigned char)(0x80 | (scalar & 0x3F));
    length = 3;
  } else {
    bytes[0] = (unsigned char)(0xF0 | (scalar >> 18));
    bytes[1] = (unsigned char)(0x80 | ((scalar >> 12) & 0x3F));
    bytes[2] = (unsigned char)(0x80 | ((scalar >> 6) & 0x3F));
    bytes[3] = (unsigned char)(0x80 | (scalar & 0x3F));
    length = 4;
  }
  if (out != NULL) memcpy(out, bytes, length);
  return length;
}

char *Text_fromUtf16(const wchar_t *units, TextLoneSurrogates lone) {
  size_t bytes = 0;
  for (size_t i = 0; units[i] != 0;) {
    uint32_t scalar;
    i += decodeUtf16(units + i, &scalar, lone);
    bytes += encodeUtf8(scalar, NULL);
  }
  char *text = (char *)malloc(bytes + 1);
  if (text == NULL) return NULL;
  char *out = text;
  for (size_t i = 0; units[i] != 0;) {
    uint32_t scalar;
    i += decodeUtf16(units + i, &scalar, lone);
    out += encodeUtf8(scalar, out);
  }
  *out = '\0';
  return text;
}

wchar_t *Text_toUtf16(const char *prefix, const char *text, size_t *length) {
  const size_t prefixUnits = strlen(prefix);
  size_t units = prefixUnits;
  bool afterHighSurrogate = false;
  for (const unsigned char *at = (const unsigned char *)text; *at != 0;) {
    uint32_t scalar;
    const size_t bytes = decodeUtf8(at, &scalar, true);
    if (bytes == 0) return NULL;
    // A pair's halves as two sequences (CESU-8) are neither UTF-8 nor
    // WTF-8, which has the pair's four bytes instead.
    if (afterHighSurrogate && scalar >= 0xDC00 && scalar <= 0xDFFF) return NULL;
    afterHighSurrogate = scalar >= 0xD800 && scalar <= 0xDBFF;
    units += scalar >= 0x10000 ? 2 : 1;
    at += bytes;
  }
  wchar_t *wide = (wchar_t *)malloc((units + 1) * sizeof *wide);
  if (wide == NULL) return NULL;
  for (size_t i = 0; i < prefixUnits; i++) wide[i] = (wchar_t)(unsigned char)prefix[i];
  wchar_t *out = wide + prefixUnits;
  for (const unsigned char *at = (const unsigned char *)text; *at != 0;) {
    uint32_t scalar;
    at += decodeUtf8(at, &scalar, true);
    if (scalar >= 0x10000) {
      *out++ = (wchar_t)(0xD800 + ((scalar - 0x10000) >> 10));
      *out++ = (wchar_t)(0xDC00 + ((scalar - 0x10000) & 0x3FF));
    } else {
      *out++ = (wchar_t)scalar;
    }
  }
  *out = 0;
  *length = units;
  return wide;
}
