// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "symbol_bitmap.h"

#include <string.h>

#include "platform.h"

// Turns a QR symbol's module grid into a 32-bit BMP held in memory, then hands it over to be
// written as a file. SymbolBitmap_new checks the width, allocates and paints the pixel array, and
// fills the two headers last, since they record its size. SymbolBitmap_write needs a record that
// was built successfully, and SymbolBitmap_free ends its life.
const uint8_t SymbolBitmap_darkPixel[SYMBOLBITMAP_BYTES_PER_PIXEL] = {0xFF, 0x00, 0x00, 0xFF};
const uint8_t SymbolBitmap_lightPixel[SYMBOLBITMAP_BYTES_PER_PIXEL] = {0xFF, 0xFF, 0xFF, 0xFF};

enum {
  MODULE_BYTES =
      SYMBOLBITMAP_PIXELS_PER_MODULE * SYMBOLBITMAP_BYTES_PER_PIXEL,  // one module, one row
  BITS_PER_PIXEL = SYMBOLBITMAP_BYTES_PER_PIXEL * 8,
  INFO_HEADER_SIZE = SYMBOLBITMAP_INFO_HEADER_BYTES,
  BI_RGB = 0,
};

// Stores the low 16 bits lowest byte first by shifting, so the result depends on neither the
// host's byte order nor the alignment of `at`.
static void put16(uint8_t *at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
}

static void put32(uint8_t *at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
  at[2] = (uint8_t)(value >> 16);
  at[3] = (uint8_t)(value >> 24);
}

// BITMAPFILEHEADER and BITMAPINFOHEADER, little-endian, field by field.
static void fillHeaders(SymbolBitmap *bitmap, uint32_t side) {
  uint8_t *f = bitmap->fileHeader;
  memset(f, 0, SYMBOLBITMAP_FILE_HEADER_BYTES);
  f[0] = 'B';
  f[1] = 'M';
  put32(f + 2, SYMBOLBITMAP_HEADER_BYTES + bitmap->pixelBytes);  // bfSize
  put32(f + 10, SYMBOLBITMAP_HEADER_BYTES);                      // bfOffBits

  uint8_t *i = bitmap->infoHeader;
  memset(i, 0, SYMBOLBITMAP_INFO_HEADER_BYTES);
  put32(i + 0, INFO_HEADER_SIZE);  // biSize
  put32(i + 4, side);              // biWidth
  put32(i + 8, side);              // biHeight, positive: rows stored bottom-up
  put16(i + 12, 1);                // biPlanes
  put16(i + 14, BITS_PER_PIXEL);   // biBitCount
  put32(i + 16, BI_RGB);           // biCompression; biSizeImage .. biClrImportant stay 0
}

// Each module row becomes one stored pixel row, copied to the seven rows
// stored after it, so every byte of the array is written exactly once.
static void paint(uint8_t *pixels, const unsigned char *modules, size_t width) {
  // One ready-made 32-byte run per colour, so that painting a module takes a single memcpy.
  uint8_t dark[MODULE_BYTES], light[MODULE_BYTES];
  for (size_t p = 0; p < SYMBOLBITMAP_PIXELS_PER_MODULE; p++) {
    memcpy(dark + p * SYMBOLBITMAP_BYTES_PER_PIXEL, SymbolBitmap_darkPixel,
           SYMBOLBITMAP_BYTES_PER_PIXEL);
    memcpy(light + p * SYMBOLBITMAP_BYTES_PER_PIXEL, SymbolBitmap_lightPixel,
           SYMBOLBITMAP_BYTES_PER_PIXEL);
  }

  const size_t rowBytes = width * MODULE_BYTES;
  uint8_t *row = pixels;
  for (size_t y = 0; y < width; y++) {
    const unsigned char *module = modules + y * width;
    for (size_t x = 0; x < width; x++) {
      // The mask is needed because libqrencode uses the higher bits of a module byte to mark what
      // kind of module it is.
      memcpy(row + x * MODULE_BYTES, (module[x] & 1) ? dark : light, MODULE_BYTES);
    }
    for (size_t copy = 1; copy < SYMBOLBITMAP_PIXELS_PER_MODULE; copy++) {
      memcpy(row + copy * rowBytes, row, rowBytes);
    }
    row += SYMBOLBITMAP_PIXELS_PER_MODULE * rowBytes;
  }
}

SymbolBitmapNewResult SymbolBitmap_new(SymbolBitmap *bitmap, const QRcode *code) {
  memset(bitmap, 0, sizeof *bitmap);
  // This check must precede the 32-bit products below: width 4095 gives 131040 * 32760 =
  // 4292870400 bytes, which still fits with the 54 header bytes, while 4096 would give exactly
  // 2^32 and wrap to 0.
  if (code->width < 1 || code->width > SYMBOLBITMAP_MAX_WIDTH) return SYMBOLBITMAP_NEW_BAD_WIDTH;

  const uint32_t width = (uint32_t)code->width;
  const uint32_t side = width * SYMBOLBITMAP_PIXELS_PER_MODULE;
  // At 32 bits a pixel every row is already a multiple of 4 bytes long.
  const uint32_t rowBytes = width * MODULE_BYTES;
  // For width 21: side 168, rowBytes 672, pixelBytes 112896, and so a bfSize of 112950.
  const uint32_t pixelBytes = rowBytes * side;

  uint8_t *pixels = (uint8_t *)Platform_allocate(pixelBytes);
  if (pixels == NULL) return SYMBOLBITMAP_NEW_NO_MEMORY;
  paint(pixels, code->data, width);

  bitmap->pixels = pixels;
  bitmap->pixelBytes = pixelBytes;
  // Must follow the assignment of pixelBytes, from which bfSize is computed.
  fillHeaders(bitmap, side);
  return SYMBOLBITMAP_NEW_OK;
}

PlatformReplaceResult SymbolBitmap_write(const SymbolBitmap *bitmap, const char *path) {
  // The order here is the file layout: 14 + 40 header bytes put the pixels at offset 54, the value
  // stored in bfOffBits.
  const PlatformBlock blocks[] = {
      {bitmap->fileHeader, sizeof bitmap->fileHeader},
      {bitmap->infoHeader, sizeof bitmap->infoHeader},
      {bitmap->pixels, bitmap->pixelBytes},
  };
  return Platform_replaceFile(path, blocks, sizeof blocks / sizeof blocks[0]);
}

void SymbolBitmap_free(SymbolBitmap *bitmap) {
  // The release takes the block's size as well, so pixelBytes may be cleared only afterwards.
  Platform_release(bitmap->pixels, bitmap->pixelBytes);
  bitmap->pixels = NULL;
  bitmap->pixelBytes = 0;
}
