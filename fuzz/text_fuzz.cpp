// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Takes a text through what a run does with it: the rule that decides what
// goes into the symbol, libqrencode itself (which the fuzzing build makes
// from its tarball with the sanitizers, so that the text reaching it is
// fuzzed too) and the picture. The same bytes, read as UTF-16 code units,
// go through the conversions that the Windows build makes of its text and
// its paths.
//
// Input: the text, up to its first NUL (as a command line delivers it).
#include <qrencode.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "symbol_bitmap.h"
#include "text.h"

namespace {

void encodeAndDraw(const std::string &text) {
  char *copy = exactCopy(text);
  QRcode *code = NULL;
  const TextEncodeResult result = Text_encode(copy, &code);
  check((result == TEXT_ENCODE_OK) == (code != NULL));
  // The empty text is refused. A text of up to 1273 bytes fits version 40
  // as one 8-bit segment, 1272 after the ECI header of marked UTF-8, so
  // every one gets a symbol; a longer one only where other segments make
  // it shorter (digits, capitals), marked or not. Where libqrencode's own
  // split gives a symbol, that is the symbol.
  const bool marked = Text_form(copy) == TEXT_UTF8;
  if (text.empty()) check(result == TEXT_ENCODE_REFUSED);
  if (!text.empty() && text.size() <= (marked ? 1272u : 1273u)) check(result == TEXT_ENCODE_OK);
  if (!marked) {
    QRcode *split = QRcode_encodeString(copy, 0, QR_ECLEVEL_H, QR_MODE_8, 1);
    if (split != NULL) {
      check(code != NULL && code->width == split->width);
      check(memcmp(code->data, split->data, (size_t)(split->width * split->width)) == 0);
    }
    QRcode_free(split);
  }
  if (code != NULL) {
    const int width = code->width;
    check(width >= 21 && width <= 177 && (width - 17) % 4 == 0);
    SymbolBitmap bitmap;
    check(SymbolBitmap_new(&bitmap, code) == SYMBOLBITMAP_NEW_OK);
    check(bitmap.pixelBytes == 256u * (uint32_t)width * (uint32_t)width);
    SymbolBitmap_free(&bitmap);
    QRcode_free(code);
  }
  free(copy);
}

void convert(const uint8_t *data, size_t size) {
  std::vector<wchar_t> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = (wchar_t)(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    units.push_back(unit);
  }
  units.push_back(0);
  // A text is always valid UTF-8; a name comes back unit for unit.
  char *text = Text_fromUtf16(units.data(), TEXT_REPLACE_LONE_SURROGATES);
  char *name = Text_fromUtf16(units.data(), TEXT_KEEP_LONE_SURROGATES);
  check(text != NULL && name != NULL);
  check(Text_form(text) != TEXT_BYTES);
  size_t length = 0;
  wchar_t *back = Text_toUtf16("", name, &length);
  check(back != NULL && length + 1 == units.size());
  check(memcmp(back, units.data(), units.size() * sizeof(wchar_t)) == 0);
  free(back);
  free(name);
  free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text((const char *)data, strnlen((const char *)data, size));
  encodeAndDraw(text);
  convert(data, size);
  return 0;
}
