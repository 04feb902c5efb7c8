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
    {"a surrogate pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"a lone high surrogate",
     {'a', 0xD800, 'b'},
     "a\xEF\xBF\xBD"
     "b",
     "a\xED\xA0\x80"
     "b"},
    {"a lone low surrogate", {0xDC00}, "\xEF\xBF\xBD", "\xED\xB0\x80"},
    {"a high surrogate at the end", {'a', 0xDBFF}, "a\xEF\xBF\xBD", "a\xED\xAF\xBF"},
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
