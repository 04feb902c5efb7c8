// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The text of a symbol: how a typed text goes into it, and the conversions
// between UTF-16 (what Windows speaks) and UTF-8 (what the rest of the tool
// holds).
//
// Ownership: every string returned here is a heap block that the caller
// releases with free(); the QRcode from Text_encode is the caller's too,
// released with QRcode_free. Arguments are only read.
#ifndef QRBMP_TEXT_H
#define QRBMP_TEXT_H

#include <qrencode.h>
#include <stddef.h>

enum TextForm {
  TEXT_ASCII = 0,  // bytes 0x01..0x7F only
  TEXT_UTF8,       // valid UTF-8 with at least one character beyond ASCII
  TEXT_BYTES,      // neither: bytes of some other encoding
};

// Which of the three forms the zero-terminated `text` has. UTF-8 is valid
// when every sequence is the shortest form of a scalar value (no overlong
// form, no surrogate, nothing beyond U+10FFFF).
TextForm Text_form(const char *text);

enum TextEncodeResult {
  TEXT_ENCODE_OK = 0,
  TEXT_ENCODE_REFUSED,    // no symbol: an empty text, or one too long for version 40
  TEXT_ENCODE_NO_MEMORY,  // libqrencode runs out of memory
};

// Encodes `text` at level H into *code, each road in the smallest version
// that libqrencode finds for its segments. ASCII text and bytes that are not
// UTF-8 go in as they stand, split into segments by libqrencode
// (QRcode_encodeString, 8-bit hint, case kept): readers show ASCII as typed.
// That split is libqrencode's, not the one of fewest bits: it gives each run
// of digits a numeric segment, so that a long mix of digits and other
// characters may take a version more than one segment would, or not fit
// version 40. Where it does not fit, such a text goes in as one segment:
// alphanumeric when it holds only digits, upper-case letters and
// " $%*+-./:", else 8-bit. Other UTF-8 text goes in as one 8-bit segment
// after ECI 26, which tells a reader that the bytes are UTF-8 (up to 1,272
// bytes); without it readers guess, and many guess ISO-8859-1 or Shift JIS.
// A text that its one segment does not fit in version 40 either goes in as
// the split of fewest bits, after ECI 26 for UTF-8: numeric segments,
// alphanumeric ones and 8-bit ones for the rest, a UTF-8 character never
// cut. So a text is refused only when it is empty or that split takes more
// than version 40's 10,208 data bits. libqrencode counts an ECI header as
// 28 bits where it takes 12 when it picks a version below 40, so that a
// marked text may take a version more than its bits need. On failure *code
// is NULL.
TextEncodeResult Text_encode(const char *text, QRcode **code);

// How Text_fromUtf16 treats a surrogate that is not half of a pair.
enum TextLoneSurrogates {
  TEXT_REPLACE_LONE_SURROGATES = 0,  // as U+FFFD: the result is valid UTF-8 (for a text)
  TEXT_KEEP_LONE_SURROGATES,         // as its own three bytes (WTF-8), so that a file name
                                     // that holds one comes back whole from Text_toUtf16
};

// The UTF-8 form of the zero-terminated UTF-16 string `units` (each element
// one 16-bit code unit, whatever the width of wchar_t), or NULL when memory
// runs out.
char *Text_fromUtf16(const wchar_t *units, TextLoneSurrogates lone);

// The UTF-16 form of the zero-terminated UTF-8 (or WTF-8) string `text`,
// after the zero-terminated `prefix` (ASCII, copied unit by unit), in
// *length code units and a terminator, or NULL when memory runs out or
// `text` is neither (a surrogate pair's halves as two three-byte sequences,
// CESU-8, are neither).
wchar_t *Text_toUtf16(const char *prefix, const char *text, size_t *length);

#endif
