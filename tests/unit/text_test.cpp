// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "text.h"

#include <gtest/gtest.h>
#include <qrencode.h>
#include <stdlib.h>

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
  // The split's symbol wherever it gives one, at every edge of what version
  // 40 holds; one past each edge is refused.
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
    EXPECT_EQ(split.empty(), !c.fits);
    EXPECT_EQ(encodedModules(c.text), split);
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
