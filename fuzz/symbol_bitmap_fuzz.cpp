// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Builds pictures from arbitrary symbols and checks every byte of the result.
//
// Input: 4 bytes of width (little-endian, signed), then the module bytes,
// repeated as needed to fill width x width. Widths outside 1..MAX_WIDTH must
// be refused. Widths from 1 to FUZZ_MAX_WIDTH are built and checked; a width
// beyond that, up to MAX_WIDTH, is folded into that range: 256 modules make
// a 16 MiB array, while the widest allowed would need 4 GiB an input and
// say nothing that the smaller sizes do not.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz_check.h"
#include "symbol_bitmap.h"

namespace {

const int FUZZ_MAX_WIDTH = 256;

uint32_t le32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

uint32_t le16(const uint8_t *at) { return (uint32_t)at[0] | (uint32_t)at[1] << 8; }

void checkHeaders(const SymbolBitmap &b, uint32_t width) {
  const uint32_t side = width * 8;
  check(b.pixelBytes == 256 * width * width);
  const uint8_t *f = b.fileHeader;
  check(f[0] == 'B' && f[1] == 'M');
  check(le32(f + 2) == 54 + b.pixelBytes);
  check(le32(f + 6) == 0);
  check(le32(f + 10) == 54);
  const uint8_t *i = b.infoHeader;
  check(le32(i + 0) == 40);
  check(le32(i + 4) == side);
  check(le32(i + 8) == side);
  check(le16(i + 12) == 1);
  check(le16(i + 14) == 32);
  for (int at = 16; at < 40; at++) check(i[at] == 0);
}

// Stored row r, pixel column c shows module row r / 8, column c / 8: the
// first stored row of each module row is checked pixel by pixel, the seven
// after it against that one.
void checkPixels(const SymbolBitmap &b, const unsigned char *modules, uint32_t width) {
  const size_t rowBytes = (size_t)width * 32;
  for (uint32_t y = 0; y < width; y++) {
    const uint8_t *first = b.pixels + (size_t)y * 8 * rowBytes;
    for (uint32_t c = 0; c < width * 8; c++) {
      const bool dark = modules[(size_t)y * width + c / 8] & 1;
      check(memcmp(first + (size_t)c * 4, dark ? SymbolBitmap_darkPixel : SymbolBitmap_lightPixel,
                   4) == 0);
    }
    for (int copy = 1; copy < 8; copy++)
      check(memcmp(first + copy * rowBytes, first, rowBytes) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  int32_t width;
  memcpy(&width, data, 4);
  data += 4;
  size -= 4;

  if (width > FUZZ_MAX_WIDTH && width <= SYMBOLBITMAP_MAX_WIDTH) {
    width = 1 + (width - 1) % FUZZ_MAX_WIDTH;
  }
  const size_t count = width > 0 && width <= FUZZ_MAX_WIDTH ? (size_t)width * (size_t)width : 1;
  std::vector<unsigned char> modules(count);
  for (size_t k = 0; k < count && size > 0; k++) modules[k] = data[k % size];
  const QRcode code = {0, width, modules.data()};

  SymbolBitmap bitmap;
  const SymbolBitmapNewResult result = SymbolBitmap_new(&bitmap, &code);
  if (width < 1 || width > SYMBOLBITMAP_MAX_WIDTH) {
    check(result == SYMBOLBITMAP_NEW_BAD_WIDTH && bitmap.pixels == NULL && bitmap.pixelBytes == 0);
  } else {
    check(result == SYMBOLBITMAP_NEW_OK && bitmap.pixels != NULL);
    checkHeaders(bitmap, (uint32_t)width);
    checkPixels(bitmap, modules.data(), (uint32_t)width);
  }
  SymbolBitmap_free(&bitmap);
  check(bitmap.pixels == NULL && bitmap.pixelBytes == 0);
  SymbolBitmap_free(&bitmap);
  return 0;
}
