// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The picture of one QR Code symbol as an uncompressed 32-bit BMP, built in
// memory and written to a file.
//
// Ownership: SymbolBitmap_new fills a caller-provided SymbolBitmap and
// allocates its pixel array; the caller owns that array and releases it with
// SymbolBitmap_free, which is harmless on a zeroed or already freed record.
// The QRcode passed in is only borrowed and read; no reference to it is kept.
// Nothing here prints or ends the process: every failure is a result.
#ifndef QRBMP_SYMBOL_BITMAP_H
#define QRBMP_SYMBOL_BITMAP_H

#include <qrencode.h>
#include <stdint.h>

#include "platform.h"

enum {
  SYMBOLBITMAP_FILE_HEADER_BYTES = 14,
  SYMBOLBITMAP_INFO_HEADER_BYTES = 40,
  SYMBOLBITMAP_HEADER_BYTES = SYMBOLBITMAP_FILE_HEADER_BYTES + SYMBOLBITMAP_INFO_HEADER_BYTES,
  SYMBOLBITMAP_PIXELS_PER_MODULE = 8,
  SYMBOLBITMAP_BYTES_PER_PIXEL = 4,
  // Widest symbol whose file size still fits bfSize's 32 bits.
  SYMBOLBITMAP_MAX_WIDTH = 4095,
};

// The four bytes of a pixel in file order: blue, green, red, reserved.
extern const uint8_t SymbolBitmap_darkPixel[SYMBOLBITMAP_BYTES_PER_PIXEL];
extern const uint8_t SymbolBitmap_lightPixel[SYMBOLBITMAP_BYTES_PER_PIXEL];

struct SymbolBitmap {
  uint8_t fileHeader[SYMBOLBITMAP_FILE_HEADER_BYTES];  // file offsets 0..13
  uint8_t infoHeader[SYMBOLBITMAP_INFO_HEADER_BYTES];  // file offsets 14..53
  uint8_t *pixels;                                     // stored rows, bottom row first
  uint32_t pixelBytes;
};

enum SymbolBitmapNewResult {
  SYMBOLBITMAP_NEW_OK = 0,
  SYMBOLBITMAP_NEW_NO_MEMORY,  // the pixel array cannot be allocated
  SYMBOLBITMAP_NEW_BAD_WIDTH,  // the width is outside 1..SYMBOLBITMAP_MAX_WIDTH
};

// Draws `code` at 8 x 8 pixels a module, dark modules blue, light ones white,
// module row 0 in stored rows 0..7, no margin. Only bit 0 of a module byte
// counts. Returns SYMBOLBITMAP_NEW_OK, SYMBOLBITMAP_NEW_NO_MEMORY or
// SYMBOLBITMAP_NEW_BAD_WIDTH; on failure *bitmap holds nothing to release.
SymbolBitmapNewResult SymbolBitmap_new(SymbolBitmap *bitmap, const QRcode *code);

// Writes headers and pixels to `path` through Platform_replaceFile, which
// replaces any file there only once the new one is complete, and gives its
// result: PLATFORM_REPLACE_OK, PLATFORM_REPLACE_OPEN_FAILED (the file cannot
// be created or put in place), PLATFORM_REPLACE_WRITE_FAILED (a write or the
// close failed) or PLATFORM_REPLACE_NO_MEMORY (memory ran out first);
// platform.h says what each leaves at `path`.
PlatformReplaceResult SymbolBitmap_write(const SymbolBitmap *bitmap, const char *path);

// Releases the pixel array and empties the record.
void SymbolBitmap_free(SymbolBitmap *bitmap);

#endif
