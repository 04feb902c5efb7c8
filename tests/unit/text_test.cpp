// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "text.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <qrencode.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct FormCase {
  const char *label;
  std::string text;
  TextForm form;
};

const FormCase formCases[] = {
    {"empty", "", TEXT_ASCII},
    {"ASCII, control characters included", "Hello, world\x01\x7F", TEXT_ASCII},
    {"two-byte character",
     "gr\xC3\xBC\xC3\x9F"
     "e",
     TEXT_UTF8},
    {"three-byte characters", "\xE6\x97\xA5\xE6\x9C\xAC", TEXT_UTF8},
    {"four-byte character", "smile \xF0\x9F\x98\x80", TEXT_UTF8},
    {"the last scalar value", "\xF4\x8F\xBF\xBF", TEXT_UTF8},
    {"Latin-1 bytes",
     "gr\xFC\xDF"
     "e",
     TEXT_BYTES},
    {"a lone continuation byte", "a\x80", TEXT_BYTES},
    {"a sequence cut short at the end", "a\xE6\x97", TEXT_BYTES},
    {"a sequence cut short by ASCII", "\xE6\x97z", TEXT_BYTES},
    {"an overlong slash", "\xC0\xAF", TEXT_BYTES},
    {"an overlong three-byte form", "\xE0\x80\xAF", TEXT_BYTES},
    {"a two-byte character in three bytes", "\xE0\x82\x80", TEXT_BYTES},
    {"an overlong four-byte form", "\xF0\x82\x82\xAC", TEXT_BYTES},
    {"a surrogate's three bytes", "\xED\xA0\x80", TEXT_BYTES},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", TEXT_BYTES},
    {"bytes no UTF-8 uses", "\xF8\x88\x80\x80\x80", TEXT_BYTES},
};

TEST(Text, TellsAsciiUtf8AndOtherBytesApart) {
  for (const FormCase &c : formCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Text_form(c.text.c_str()), c.form);
  }
}

struct Utf16Case {
  const char *label;
  std::vector<wchar_t> units;  // UTF-16 code units, without the terminator
  std::string replaced;        // TEXT_REPLACE_LONE_SURROGATES
  std::string kept;            // TEXT_KEEP_LONE_SURROGATES
};

const Utf16Case utf16Cases[] = {
    {"empty", {}, "", ""},
    {"ASCII", {'q', 'r', '\\', '~'}, "qr\\~", "qr\\~"},
    {"Latin-1 and the euro sign", {0xFC, 0x20AC}, "\xC3\xBC\xE2\x82\xAC", "\xC3\xBC\xE2\x82\xAC"},
    {"full-width backslash", {0xFF3C}, "\xEF\xBC\xBC", "\xEF\xBC\xBC"},
    {"the first and last scalar value of each UTF-8 length",
     {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0xD800, 0xDC00, 0xDBFF, 0xDFFF},
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
    {"a surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"a lone high surrogate",
     {'a', 0xD800, 'b'},
     "a\xEF\xBF\xBD"
     "b",
     "a\xED\xA0\x80"
     "b"},
    {"a lone low surrogate", {0xDC00}, "\xEF\xBF\xBD", "\xED\xB0\x80"},
    {"a high surrogate at the end", {'a', 0xDBFF}, "a\xEF\xBF\xBD", "a\xED\xAF\xBF"},
    {"a high surrogate before a unit past the low ones",
     {0xDBFF, 0xE000},
     "\xEF\xBF\xBD\xEE\x80\x80",
     "\xED\xAF\xBF\xEE\x80\x80"},
    {"two high surrogates, then a pair",
     {0xD800, 0xD83D, 0xDE00},
     "\xEF\xBF\xBD\xF0\x9F\x98\x80",
     "\xED\xA0\x80\xF0\x9F\x98\x80"},
};

TEST(Text, ConvertsUtf16ToUtf8AndBack) {
  for (const Utf16Case &c : utf16Cases) {
    SCOPED_TRACE(c.label);
    std::vector<wchar_t> units = c.units;
    units.push_back(0);
    char *replaced = Text_fromUtf16(units.data(), TEXT_REPLACE_LONE_SURROGATES);
    char *kept = Text_fromUtf16(units.data(), TEXT_KEEP_LONE_SURROGATES);
    ASSERT_NE(replaced, nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(std::string(replaced), c.replaced);
    EXPECT_EQ(std::string(kept), c.kept);
    // A text is always valid UTF-8; a kept name comes back unit for unit.
    EXPECT_NE(Text_form(replaced), TEXT_BYTES);
    size_t length = 99;
    wchar_t *back = Text_toUtf16("", kept, &length);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<wchar_t>(back, back + length + 1), units);
    free(back);
    free(kept);
    free(replaced);
  }
}

TEST(Text, PutsThePrefixBeforeTheUtf16Form) {
  size_t length = 0;
  wchar_t *wide = Text_toUtf16("\\\\?\\", "C:\\\xC3\xBC", &length);
  ASSERT_NE(wide, nullptr);
  const std::vector<wchar_t> expected = {'\\', '\\', '?', '\\', 'C', ':', '\\', 0xFC, 0};
  EXPECT_EQ(std::vector<wchar_t>(wide, wide + length + 1), expected);
  free(wide);
}

TEST(Text, RefusesToConvertBytesThatAreNotUtf8) {
  size_t length = 0;
  EXPECT_EQ(Text_toUtf16("",
                         "gr\xFC\xDF"
                         "e",
                         &length),
            nullptr);
  EXPECT_EQ(Text_toUtf16("", "\xE6\x97", &length), nullptr);
}

// The form of `value` in `length` bytes by UTF-8's bit pattern, whatever the
// value: the shortest form, an overlong one, a surrogate's three bytes or a
// value past U+10FFFF. Lengths 5 and 6 are the patterns that UTF-8 once had.
std::string utf8Pattern(uint32_t value, int length) {
  if (length == 1) return std::string(1, (char)value);
  std::string bytes(1, (char)(((0xFF00u >> length) & 0xFF) | (value >> (6 * (length - 1)))));
  for (int i = length - 2; i >= 0; i--) bytes += (char)(0x80 | ((value >> (6 * i)) & 0x3F));
  return bytes;
}

int shortestLength(uint32_t value) {
  return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : value < 0x200000 ? 4 : 5;
}

bool isSurrogate(uint32_t value) { return value >= 0xD800 && value <= 0xDFFF; }

// What Text_toUtf16 gives for `text`: its code units, or {-1} for NULL.
std::vector<long> utf16Of(const std::string &text) {
  size_t length = 0;
  wchar_t *wide = Text_toUtf16("", text.c_str(), &length);
  if (wide == nullptr) return {-1};
  std::vector<long> units;
  for (size_t i = 0; i < length; i++) units.push_back((long)(uint16_t)wide[i]);
  free(wide);
  return units;
}

const std::vector<long> notConverted = {-1};

struct BoundaryCase {
  const char *label;
  std::string bytes;
  TextForm form;            // as a text, between two letters
  std::vector<long> utf16;  // Text_toUtf16 of the bytes alone (WTF-8 takes surrogates)
};

// Each edge of UTF-8 and both of its sides, written out byte by byte.
const BoundaryCase boundaryCases[] = {
    {"U+0001", "\x01", TEXT_ASCII, {0x01}},
    {"U+007F, the last of one byte", "\x7F", TEXT_ASCII, {0x7F}},
    {"U+0080, the first of two", "\xC2\x80", TEXT_UTF8, {0x80}},
    {"U+07FF, the last of two", "\xDF\xBF", TEXT_UTF8, {0x7FF}},
    {"U+0800, the first of three", "\xE0\xA0\x80", TEXT_UTF8, {0x800}},
    {"U+D7FF, the last before the surrogates", "\xED\x9F\xBF", TEXT_UTF8, {0xD7FF}},
    {"U+D800, the first high surrogate", "\xED\xA0\x80", TEXT_BYTES, {0xD800}},
    {"U+DBFF, the last high surrogate", "\xED\xAF\xBF", TEXT_BYTES, {0xDBFF}},
    {"U+DC00, the first low surrogate", "\xED\xB0\x80", TEXT_BYTES, {0xDC00}},
    {"U+DFFF, the last low surrogate", "\xED\xBF\xBF", TEXT_BYTES, {0xDFFF}},
    {"U+E000, the first after the surrogates", "\xEE\x80\x80", TEXT_UTF8, {0xE000}},
    {"U+FFFF, the last of three", "\xEF\xBF\xBF", TEXT_UTF8, {0xFFFF}},
    {"U+10000, the first of four", "\xF0\x90\x80\x80", TEXT_UTF8, {0xD800, 0xDC00}},
    {"U+10FFFF, the last scalar value", "\xF4\x8F\xBF\xBF", TEXT_UTF8, {0xDBFF, 0xDFFF}},
    {"one past U+10FFFF", "\xF4\x90\x80\x80", TEXT_BYTES, notConverted},
    {"the last value of four bytes' pattern", "\xF7\xBF\xBF\xBF", TEXT_BYTES, notConverted},
    {"U+0000 as two bytes", "\xC0\x80", TEXT_BYTES, notConverted},
    {"U+007F as two bytes", "\xC1\xBF", TEXT_BYTES, notConverted},
    {"U+0000 as three bytes", "\xE0\x80\x80", TEXT_BYTES, notConverted},
    {"U+07FF as three bytes", "\xE0\x9F\xBF", TEXT_BYTES, notConverted},
    {"U+0000 as four bytes", "\xF0\x80\x80\x80", TEXT_BYTES, notConverted},
    {"U+FFFF as four bytes", "\xF0\x8F\xBF\xBF", TEXT_BYTES, notConverted},
    {"U+0000 as five bytes", "\xF8\x80\x80\x80\x80", TEXT_BYTES, notConverted},
    {"U+10000 as five bytes", "\xF8\x80\x90\x80\x80", TEXT_BYTES, notConverted},
    {"U+0000 as six bytes", "\xFC\x80\x80\x80\x80\x80", TEXT_BYTES, notConverted},
    {"a lone continuation byte", "\x80", TEXT_BYTES, notConverted},
    {"the last continuation byte", "\xBF", TEXT_BYTES, notConverted},
    {"the byte FF", "\xFF", TEXT_BYTES, notConverted},
    {"a high surrogate, then a low one (CESU-8 for U+10000)", "\xED\xA0\x80\xED\xB0\x80",
     TEXT_BYTES, notConverted},
    {"the last high surrogate, then the last low one (CESU-8 for U+10FFFF)",
     "\xED\xAF\xBF\xED\xBF\xBF", TEXT_BYTES, notConverted},
    {"a low surrogate, then a high one: no pair",
     "\xED\xB0\x80\xED\xA0\x80",
     TEXT_BYTES,
     {0xDC00, 0xD800}},
    {"two high surrogates", "\xED\xA0\x80\xED\xAF\xBF", TEXT_BYTES, {0xD800, 0xDBFF}},
    {"a high surrogate, then a character past the low ones",
     "\xED\xAF\xBF\xEE\x80\x80",
     TEXT_BYTES,
     {0xDBFF, 0xE000}},
    {"a high surrogate, then U+D7FF, below every surrogate",
     "\xED\xA0\x80\xED\x9F\xBF",
     TEXT_BYTES,
     {0xD800, 0xD7FF}},
};

TEST(Text, Utf8CheckAtEveryBoundary) {
  for (const BoundaryCase &c : boundaryCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Text_form(("a" + c.bytes + "b").c_str()), c.form);
    EXPECT_EQ(Text_form(c.bytes.c_str()), c.form);
    EXPECT_EQ(utf16Of(c.bytes), c.utf16);
    // The same after a prefix and within a text.
    std::vector<long> within = c.utf16;
    if (within != notConverted) {
      within.insert(within.begin(), 'a');
      within.push_back('b');
    }
    EXPECT_EQ(utf16Of("a" + c.bytes + "b"), within);
  }
  // U+0000 ends the text: nothing after it is read.
  EXPECT_EQ(Text_form(std::string("a\0\xFF", 3).c_str()), TEXT_ASCII);
}

// Up to `limit` failures of a sweep are reported; the count of all of them.
struct Misses {
  int count = 0;
  void add(const std::string &what) {
    if (++count <= 10) ADD_FAILURE() << what;
  }
};

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "U+%04X", (unsigned)value);
  return text;
}

TEST(Text, Utf8CheckOverTheWholeCodeSpace) {
  // Every value that four bytes' pattern holds, in its shortest form: a text
  // when it is a scalar value, one code unit or a pair after Text_toUtf16
  // when it is a scalar value or a surrogate (WTF-8).
  Misses misses;
  for (uint32_t value = 1; value < 0x200000; value++) {
    const std::string bytes = utf8Pattern(value, shortestLength(value));
    const TextForm form = value < 0x80                               ? TEXT_ASCII
                          : value <= 0x10FFFF && !isSurrogate(value) ? TEXT_UTF8
                                                                     : TEXT_BYTES;
    if (Text_form(bytes.c_str()) != form) misses.add(hex(value) + ": the wrong form");
    std::vector<long> units = notConverted;
    if (value < 0x10000) {
      units = {(long)value};
    } else if (value <= 0x10FFFF) {
      units = {(long)(0xD800 + ((value - 0x10000) >> 10)), (long)(0xDC00 + (value & 0x3FF))};
    }
    if (utf16Of(bytes) != units) misses.add(hex(value) + ": the wrong code units");
  }
  EXPECT_EQ(misses.count, 0);
}

TEST(Text, RefusesEveryOverlongForm) {
  // Each value in every form longer than its shortest, up to six bytes.
  Misses misses;
  int forms = 0;
  for (int length = 2; length <= 6; length++) {
    const uint32_t least = length == 2 ? 0x80 : 1u << (5 * length - 4);
    for (uint32_t value = 0; value < least && value < 0x20000; value++) {
      const std::string bytes = utf8Pattern(value, length);
      forms++;
      if (Text_form(bytes.c_str()) != TEXT_BYTES || utf16Of(bytes) != notConverted) {
        misses.add(hex(value) + " in " + std::to_string(length) + " bytes taken");
      }
    }
  }
  EXPECT_EQ(misses.count, 0);
  EXPECT_EQ(forms, 0x80 + 0x800 + 0x10000 + 2 * 0x20000);
}

TEST(Text, RefusesEverySequenceCutShort) {
  // Every boundary's form cut after each of its bytes, at the end, before a
  // letter, and before the whole form again.
  for (const BoundaryCase &c : boundaryCases) {
    if (c.utf16 == notConverted || c.bytes.size() < 2) continue;
    for (size_t keep = 1; keep < c.bytes.size(); keep++) {
      if (keep % 3 == 0 && c.bytes.size() == 6) continue;  // two whole sequences
      const std::string cut = c.bytes.substr(0, keep);
      for (const std::string &after : {std::string(), std::string("z"), c.bytes}) {
        SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(keep) + " bytes kept, then " +
                     std::to_string(after.size()) + " bytes");
        EXPECT_EQ(Text_form((cut + after).c_str()), TEXT_BYTES);
        EXPECT_EQ(utf16Of(cut + after), notConverted);
      }
    }
  }
}

TEST(Text, ConvertsEveryCodeUnitAndPairToUtf8AndBack) {
  // Every code unit alone and every surrogate pair: a lone surrogate becomes
  // U+FFFD, or keeps its own three bytes; a pair becomes its scalar value's
  // four bytes; what is kept comes back unit for unit.
  Misses misses;
  auto check = [&misses](const std::vector<wchar_t> &units, const std::string &expected,
                         const std::string &replaced) {
    std::vector<wchar_t> whole = units;
    whole.push_back(0);
    char *kept = Text_fromUtf16(whole.data(), TEXT_KEEP_LONE_SURROGATES);
    char *text = Text_fromUtf16(whole.data(), TEXT_REPLACE_LONE_SURROGATES);
    const std::string label =
        hex((uint32_t)units[0]) + (units.size() > 1 ? " " + hex((uint32_t)units[1]) : "");
    if (kept == nullptr || text == nullptr) {
      misses.add(label + ": no memory");
    } else {
      std::vector<long> back, given;
      for (wchar_t unit : units) given.push_back((long)(uint16_t)unit);
      back = utf16Of(kept);
      if (kept != expected) misses.add(label + ": the wrong bytes kept");
      if (text != replaced) misses.add(label + ": the wrong text");
      if (back != given) misses.add(label + ": not back unit for unit");
    }
    free(kept);
    free(text);
  };
  for (uint32_t unit = 1; unit <= 0xFFFF; unit++) {
    const std::string bytes = utf8Pattern(unit, shortestLength(unit));
    check({(wchar_t)unit}, bytes, isSurrogate(unit) ? "\xEF\xBF\xBD" : bytes);
  }
  for (uint32_t high = 0xD800; high <= 0xDBFF; high++) {
    for (uint32_t low = 0xDC00; low <= 0xDFFF; low++) {
      const std::string bytes = utf8Pattern(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00), 4);
      check({(wchar_t)high, (wchar_t)low}, bytes, bytes);
    }
  }
  EXPECT_EQ(misses.count, 0);
}

std::string repeated(const std::string &part, int count) {
  std::string whole;
  for (int i = 0; i < count; i++) whole += part;
  return whole;
}

// The symbol that libqrencode makes for `text`, or its width 0 if none.
int encodedWidth(const std::string &text) {
  QRcode *code = nullptr;
  const TextEncodeResult result = Text_encode(text.c_str(), &code);
  EXPECT_EQ(result == TEXT_ENCODE_OK, code != nullptr);
  const int width = code == nullptr ? 0 : code->width;
  QRcode_free(code);
  return width;
}

TEST(Text, MarkedUtf8TakesTheRoomOfItsHeader) {
  // Version 40 at level H holds 1273 bytes of 8-bit data; with the 12 bits
  // of the ECI header before them, 1272. Text of other forms has no header.
  struct Case {
    const char *label;
    std::string text;
    int width;  // 0: refused
  } cases[] = {
      {"1273 ASCII letters", std::string(1273, 'a'), 177},
      {"1274 ASCII letters", std::string(1274, 'a'), 0},
      {"1272 UTF-8 bytes", std::string(1270, 'a') + "\xC3\xBC", 177},
      {"1273 UTF-8 bytes", std::string(1271, 'a') + "\xC3\xBC", 0},
      {"424 three-byte characters", repeated("\xE6\x97\xA5", 424), 177},
      {"425 three-byte characters", repeated("\xE6\x97\xA5", 425), 0},
      {"1273 Latin-1 bytes, unmarked", std::string(1272, 'a') + "\xFC", 177},
      {"empty", "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(encodedWidth(c.text), c.width);
  }
}

// `text` repeated and cut to `size` bytes.
std::string cut(const std::string &part, size_t size) {
  std::string whole;
  while (whole.size() < size) whole += part;
  return whole.substr(0, size);
}

std::string modules(const QRcode *code) {
  return std::string((const char *)code->data, (size_t)(code->width * code->width));
}

// The modules that libqrencode's split of `text` gives, or "" if none.
std::string splitModules(const std::string &text) {
  QRcode *code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  const std::string result = code == nullptr ? "" : modules(code);
  QRcode_free(code);
  return result;
}

// The modules of `text` as one segment of `mode`, with no ECI header.
std::string oneSegmentModules(const std::string &text, QRencodeMode mode) {
  QRinput *input = QRinput_new2(0, QR_ECLEVEL_H);
  EXPECT_EQ(QRinput_append(input, mode, (int)text.size(), (const unsigned char *)text.data()), 0);
  QRcode *code = QRcode_encodeInput(input);
  QRinput_free(input);
  const std::string result = code == nullptr ? "" : modules(code);
  QRcode_free(code);
  return result;
}

// The modules of the symbol that Text_encode makes for `text`, or "" if none.
std::string encodedModules(const std::string &text) {
  QRcode *code = nullptr;
  const TextEncodeResult result = Text_encode(text.c_str(), &code);
  EXPECT_EQ(result == TEXT_ENCODE_OK, code != nullptr);
  const std::string encoded = code == nullptr ? "" : modules(code);
  QRcode_free(code);
  return encoded;
}

TEST(Text, TextThatTheSplitDoesNotFitGoesInAsOneSegment) {
  // libqrencode gives each run of digits a numeric segment, whose header
  // costs more at version 40 than the run saves: these fit version 40 only
  // as one segment, unmarked, alphanumeric where every character allows.
  struct Case {
    const char *label;
    std::string text;
    QRencodeMode mode;
  } cases[] = {
      {"1085 bytes of six digits and a letter", cut("123456a", 1085), QR_MODE_8},
      {"902 bytes of four digits, a capital and a letter", cut("1111Aa", 902), QR_MODE_8},
      {"1273 bytes of seven digits and a letter", cut("1234567a", 1273), QR_MODE_8},
      {"1273 bytes of capitals, letters and digits", cut("HELLO1234567x", 1273), QR_MODE_8},
      {"1085 bytes of six digits and a byte that is no UTF-8", cut("123456\xFF", 1085), QR_MODE_8},
      {"1741 of fourteen digits and a capital", cut("11111111111111A", 1741), QR_MODE_AN},
      {"1852 of seven digits and two capitals", cut("1234567AB", 1852), QR_MODE_AN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(splitModules(c.text), "") << "the split fits: the case tests nothing";
    const std::string expected = oneSegmentModules(c.text, c.mode);
    ASSERT_NE(expected, "");
    EXPECT_EQ(encodedModules(c.text), expected);
  }
}

TEST(Text, TextThatTheSplitFitsKeepsItsSymbol) {
  // The split's symbol wherever it gives one, at every edge of what the
  // split fits in version 40 (past each edge another road takes the text,
  // or none: FewestBitsSplit below).
  struct Case {
    const char *label;
    std::string text;
    bool fits;
  } cases[] = {
      {"ASCII", "Hello, world", true},
      {"1084 bytes of six digits and a letter", cut("123456a", 1084), true},
      {"1273 bytes of digits every eighth", cut("1234567 ", 1273), true},
      {"3057 digits", cut("0123456789", 3057), true},
      {"3058 digits", cut("0123456789", 3058), false},
      {"1852 capitals, digits and symbols", cut("HELLO WORLD $%*+-./:0123", 1852), true},
      {"1853 capitals, digits and symbols", cut("HELLO WORLD $%*+-./:0123", 1853), false},
      {"1274 bytes of seven digits and a letter", cut("1234567a", 1274), false},
      {"1853 of seven digits and two capitals", cut("1234567AB", 1853), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string split = splitModules(c.text);
    ASSERT_EQ(split.empty(), !c.fits) << "not the split's edge: the case tests nothing";
    if (c.fits) {
      EXPECT_EQ(encodedModules(c.text), split);
    }
  }
}

// The model of the room that a text takes (ISO/IEC 18004): its fewest bits
// as segments of numeric, alphanumeric and 8-bit mode, found over every way
// to cut it, in each class of versions (1-9, 10-26, 27-40, by the width of a
// segment's character count), and the data bits of each version at level H.
const int dataCodewordsH[40] = {9,   16,  26,  36,  46,  60,   66,   86,   100,  122,
                                140, 158, 180, 197, 223, 253,  283,  313,  341,  385,
                                406, 442, 464, 514, 538, 596,  628,  661,  701,  745,
                                793, 845, 901, 961, 986, 1054, 1096, 1142, 1222, 1276};

int classOfVersion(int version) { return version <= 9 ? 0 : version <= 26 ? 1 : 2; }

enum { MODEL_NUMERIC, MODEL_ALPHANUMERIC, MODEL_BYTE, MODEL_MODES };

const long modelCountBits[MODEL_MODES][3] = {{10, 12, 14}, {9, 11, 13}, {8, 16, 16}};

bool modelTakes(int mode, unsigned char byte) {
  if (mode == MODEL_NUMERIC) return byte >= '0' && byte <= '9';
  if (mode == MODEL_ALPHANUMERIC) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           (byte != 0 && strchr(" $%*+-./:", byte) != nullptr);
  }
  return true;
}

long modelDataBits(int mode, long count) {
  if (mode == MODEL_NUMERIC)
    return 10 * (count / 3) + (count % 3 == 2 ? 7 : count % 3 == 1 ? 4 : 0);
  if (mode == MODEL_ALPHANUMERIC) return 11 * (count / 2) + 6 * (count % 2);
  return 8 * count;
}

// The fewest bits of every prefix of `text` (element i: its first i bytes)
// as whole segments in the versions of class `versionClass`, after an ECI
// header of 12 bits when `marked`.
std::vector<long> modelFewestBits(const std::string &text, bool marked, int versionClass) {
  std::vector<long> best(text.size() + 1, LONG_MAX);
  best[0] = marked ? 12 : 0;
  for (size_t end = 1; end <= text.size(); end++) {
    for (int mode = 0; mode < MODEL_MODES; mode++) {
      const long header = 4 + modelCountBits[mode][versionClass];
      for (size_t start = end; start-- > 0 && modelTakes(mode, (unsigned char)text[start]);) {
        const long bits = best[start] + header + modelDataBits(mode, (long)(end - start));
        if (bits < best[end]) best[end] = bits;
      }
    }
  }
  return best;
}

// A text and its prefixes, for the model: the bits of each prefix, marked
// and not, in each class.
struct ModelText {
  std::string text;
  std::vector<size_t> ends;  // the byte offset after each character
  std::vector<long> bits[2][3];

  ModelText(const std::vector<std::string> &characters, size_t count) {
    for (size_t i = 0; ends.size() < count; i++) {
      text += characters[i % characters.size()];
      ends.push_back(text.size());
    }
    for (int marked = 0; marked < 2; marked++) {
      for (int c = 0; c < 3; c++) bits[marked][c] = modelFewestBits(text, marked == 1, c);
    }
  }

  std::string prefix(size_t characters) const { return text.substr(0, ends[characters - 1]); }

  // The smallest version that holds the first `characters`, or 0: by
  // libqrencode's count, which takes an ECI header for 28 bits (12, and 4
  // for each of the 4 bytes that it keeps the number in) when it picks a
  // version below 40, and for its 12 bits in version 40, the last.
  int smallestVersion(size_t characters) const {
    const int marked = Text_form(prefix(characters).c_str()) == TEXT_UTF8 ? 1 : 0;
    for (int version = 1; version <= 40; version++) {
      const long need = bits[marked][classOfVersion(version)][ends[characters - 1]] +
                        (marked == 1 && version < 40 ? 16 : 0);
      if (need <= 8L * dataCodewordsH[version - 1]) return version;
    }
    return 0;
  }
};

// The symbol of `text` on its usual road, or NULL: UTF-8 text as one 8-bit
// segment after ECI 26; other text as libqrencode's split, or where that
// does not fit, as one segment (alphanumeric where it can be).
QRcode *usualSymbol(const std::string &text) {
  const unsigned char *bytes = (const unsigned char *)text.data();
  const int size = (int)text.size();
  if (Text_form(text.c_str()) != TEXT_UTF8) {
    QRcode *split = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (split != nullptr) return split;
  }
  QRinput *input = QRinput_new2(0, QR_ECLEVEL_H);
  if (Text_form(text.c_str()) == TEXT_UTF8) {
    EXPECT_EQ(QRinput_appendECIheader(input, 26), 0);
    EXPECT_EQ(QRinput_append(input, QR_MODE_8, size, bytes), 0);
  } else {
    const bool alphanumeric = QRinput_check(QR_MODE_AN, size, bytes) == 0;
    EXPECT_EQ(QRinput_append(input, alphanumeric ? QR_MODE_AN : QR_MODE_8, size, bytes), 0);
  }
  QRcode *code = QRcode_encodeInput(input);
  QRinput_free(input);
  return code;
}

struct Family {
  const char *label;
  std::vector<std::string> characters;  // repeated
};

// Texts of every kind: digits, alphanumerics, letters, UTF-8, bytes that
// are no UTF-8, and mixes of them whose best split has many segments.
const Family families[] = {
    {"digits", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    {"capitals and symbols",
     {"H", "E", "L", "L", "O", " ", "$", "%", "*", "+", "-", ".", "/", ":"}},
    {"10 capitals, then 20 digits",
     {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "0", "1", "2", "3", "4",
      "5", "6", "7", "8", "9", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    {"7 digits, then 2 capitals", {"1", "2", "3", "4", "5", "6", "7", "A", "B"}},
    {"16 digits, then 5 capitals", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1",
                                    "2", "3", "4", "5", "6", "A", "B", "C", "D", "E"}},
    {"lower-case letters", {"q", "r", "b", "m", "p"}},
    {"7 digits, then a letter", {"1", "2", "3", "4", "5", "6", "7", "a"}},
    {"3 letters, then 9 digits", {"a", "b", "c", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    {"é, then digits", {"\xC3\xA9", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1", "2",
                        "3",        "4", "5", "6", "7", "8", "9", "0", "1", "2", "3", "4", "5", "6",
                        "7",        "8", "9", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
    {"é, then capitals", {"\xC3\xA9", "H", "E", "L", "L", "O", "W", "O", "R", "L", "D"}},
    {"Japanese, digits and capitals",
     {"\xE6\x97\xA5",
      "\xE6\x9C\xAC",
      "1",
      "2",
      "3",
      "4",
      "5",
      "6",
      "7",
      "8",
      "9",
      "0",
      "1",
      "2",
      "A",
      "B",
      "C",
      "D",
      "E",
      "F",
      "G",
      "H",
      "I",
      "J",
      "K",
      "L",
      "M",
      "N",
      "O",
      "P"}},
    {"an emoji, 12 digits and letters",
     {"\xF0\x9F\x98\x80", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "1", "2", "x", "y"}},
    {"bytes that are no UTF-8, and 9 digits",
     {"\xFF", "\xE9", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
};

// The first `count` characters of `family`'s text and its model.
ModelText familyText(const Family &family, size_t count) {
  return ModelText(family.characters, count);
}

void expectTheModelsVersion(const ModelText &model, size_t characters) {
  const std::string text = model.prefix(characters);
  const int smallest = model.smallestVersion(characters);
  QRcode *code = nullptr;
  const TextEncodeResult result = Text_encode(text.c_str(), &code);
  QRcode *usual = usualSymbol(text);
  if (smallest == 0) {
    EXPECT_EQ(result, TEXT_ENCODE_REFUSED);
    EXPECT_EQ(usual, nullptr) << "the usual road fits a text that the model does not";
  } else if (usual != nullptr) {
    // Every picture that the usual road gives stays, in no smaller a
    // version than the smallest.
    ASSERT_EQ(result, TEXT_ENCODE_OK);
    EXPECT_GE(usual->version, smallest);
    EXPECT_EQ(modules(code), modules(usual));
  } else {
    ASSERT_EQ(result, TEXT_ENCODE_OK);
    EXPECT_EQ(code->version, smallest);
  }
  QRcode_free(usual);
  QRcode_free(code);
}

TEST(Text, FewestBitsSplitTakesTheSmallestVersion) {
  // Each text of a family at lengths that cover every version, and the
  // longest that version 40 holds and one character more: the usual road's
  // symbol where it fits, else that of the model's smallest version; refused
  // exactly where the model fits no version.
  for (const Family &family : families) {
    const ModelText model = familyText(family, 3200);
    size_t longest = 0;
    for (size_t n = 1; n <= 3200; n++) {
      if (model.smallestVersion(n) != 0) longest = n;
    }
    ASSERT_GT(longest, 0u);
    ASSERT_LT(longest, 3200u);
    std::vector<size_t> lengths = {1, 2, 3, longest - 1, longest, longest + 1};
    for (size_t n = 7; n < longest; n = n * 5 / 4 + 3) lengths.push_back(n);
    for (size_t n : lengths) {
      SCOPED_TRACE(std::string(family.label) + ", " + std::to_string(n) + " characters" +
                   (n == longest ? ", the longest that fits" : ""));
      expectTheModelsVersion(model, n);
    }
  }
}

TEST(Text, FewestBitsSplitOfTheVersionsClass) {
  // Digit runs with letters after é, where the split of versions 10 to 26
  // fits version 26 and that of versions 27 to 40 fits only version 27: one
  // character more takes version 27.
  const Family runs = {"é, then runs of digits and letters", {"\xC3\xA9"}};
  std::vector<std::string> characters = runs.characters;
  for (int i = 0; i < 5; i++) {
    for (int d = 0; d < 300; d++) characters.push_back("1");
    characters.push_back("a");
    for (int d = 0; d < 8; d++) characters.push_back("1");
    characters.push_back("a");
  }
  const ModelText model(characters, 1310);
  for (size_t n : {1309u, 1310u}) {
    SCOPED_TRACE(std::to_string(n) + " characters");
    ASSERT_EQ(usualSymbol(model.prefix(n)), nullptr)
        << "the usual road fits: the case tests nothing";
    EXPECT_EQ(model.smallestVersion(n), n == 1309 ? 26 : 27);
    expectTheModelsVersion(model, n);
  }
}

TEST(Text, MarkedAndUnmarkedSymbolsDiffer) {
  // The same bytes with and without the header, both in a symbol of 21
  // modules: UTF-8 text is marked, so its symbol is not the one that the
  // bare bytes give.
  const char text[] = "gr\xC3\xBC";
  QRcode *marked = nullptr;
  ASSERT_EQ(Text_encode(text, &marked), TEXT_ENCODE_OK);
  QRcode *bare = QRcode_encodeString(text, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  ASSERT_NE(bare, nullptr);
  ASSERT_EQ(marked->width, 21);
  ASSERT_EQ(bare->width, 21);
  EXPECT_NE(std::string((const char *)marked->data, 21 * 21),
            std::string((const char *)bare->data, 21 * 21));
  QRcode_free(bare);
  QRcode_free(marked);
}

}  // namespace
