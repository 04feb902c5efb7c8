// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The least a program can do for the same result: encode, draw the same
// bytes into one buffer, and write it with one plain fopen and one fwrite
// into the current folder. No safe replacement and no checks; only for
// timing whole runs against qrbmp.
#include <qrencode.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put32(uint8_t *at, uint32_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
  at[2] = (uint8_t)(value >> 16);
  at[3] = (uint8_t)(value >> 24);
}

int main(int argc, char **argv) {
  if (argc < 3) return -1;
  QRcode *code = QRcode_encodeString(argv[1], 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  if (code == NULL) return -1;

  const uint32_t width = (uint32_t)code->width;
  const uint32_t side = width * 8;
  const uint32_t pixelBytes = side * side * 4;
  uint8_t *file = (uint8_t *)calloc(54 + (size_t)pixelBytes, 1);
  if (file == NULL) return -1;
  file[0] = 'B';
  file[1] = 'M';
  put32(file + 2, 54 + pixelBytes);
  put32(file + 10, 54);
  put32(file + 14, 40);
  put32(file + 18, side);
  put32(file + 22, side);
  file[26] = 1;
  file[28] = 32;

  // Pixel by pixel, stored row 8y .. 8y + 7 from module row y.
  uint8_t *pixel = file + 54;
  for (uint32_t row = 0; row < side; row++) {
    const unsigned char *modules = code->data + (row / 8) * width;
    for (uint32_t column = 0; column < side; column++) {
      const bool dark = modules[column / 8] & 1;
      memcpy(pixel, dark ? "\xFF\x00\x00\xFF" : "\xFF\xFF\xFF\xFF", 4);
      pixel += 4;
    }
  }

  FILE *out = fopen(argv[2], "wb");
  fwrite(file, 1, 54 + (size_t)pixelBytes, out);
  fclose(out);
  return 0;
}
