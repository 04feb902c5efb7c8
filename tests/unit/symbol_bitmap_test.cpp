// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "symbol_bitmap.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_folder.h"

namespace {

// A symbol made by hand: `rows` top to bottom, '#' dark, anything else light.
struct Symbol {
  std::vector<unsigned char> modules;
  QRcode code;

  explicit Symbol(const std::vector<std::string> &rows) {
    for (const std::string &row : rows)
      for (char c : row) modules.push_back(c == '#' ? 1 : 0);
    code.version = 0;
    code.width = (int)rows.size();
    code.data = modules.data();
  }
  Symbol(int width, unsigned char fill) : modules((size_t)width * (size_t)width, fill) {
    code.version = 0;
    code.width = width;
    code.data = modules.data();
  }
};

uint32_t le32(const uint8_t *at) {
  return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

std::vector<uint8_t> fileBytes(const SymbolBitmap &b) {
  std::vector<uint8_t> bytes(b.fileHeader, b.fileHeader + sizeof b.fileHeader);
  bytes.insert(bytes.end(), b.infoHeader, b.infoHeader + sizeof b.infoHeader);
  bytes.insert(bytes.end(), b.pixels, b.pixels + b.pixelBytes);
  return bytes;
}

// Reads the picture as a viewer shows it: rows from the top, through the
// header's own width, height and offset.
std::vector<std::string> viewAsModules(const std::vector<uint8_t> &file) {
  const uint32_t offset = le32(&file[10]);
  const int32_t width = (int32_t)le32(&file[18]);
  const int32_t height = (int32_t)le32(&file[22]);
  const size_t rowBytes = (size_t)width * 4;
  std::vector<std::string> view;
  for (int32_t top = 0; top < height; top++) {
    const size_t stored = (size_t)(height > 0 ? height - 1 - top : top);
    std::string line;
    for (int32_t x = 0; x < width; x++) {
      const uint8_t *p = &file[offset + stored * rowBytes + (size_t)x * 4];
      if (memcmp(p, "\xFF\x00\x00\xFF", 4) == 0)
        line += '#';
      else if (memcmp(p, "\xFF\xFF\xFF\xFF", 4) == 0)
        line += '.';
      else
        line += '?';
    }
    view.push_back(line);
  }
  return view;
}

// Scales a module picture up 8 times, the way the file must show it.
std::vector<std::string> scaled(const std::vector<std::string> &rows) {
  std::vector<std::string> out;
  for (const std::string &row : rows) {
    std::string line;
    for (char c : row) line += std::string(8, c == '#' ? '#' : '.');
    for (int i = 0; i < 8; i++) out.push_back(line);
  }
  return out;
}

TEST(SymbolBitmap, HeadersOfThe21ModuleSymbolAreByteExact) {
  Symbol symbol(21, 0);
  SymbolBitmap bitmap;
  ASSERT_EQ(SymbolBitmap_new(&bitmap, &symbol.code), SYMBOLBITMAP_NEW_OK);
  const uint8_t expected[54] = {
      0x42, 0x4D, 0x36, 0xB9, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36,
      0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xA8, 0x00, 0x00, 0x00,
      0xA8, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20, 0x00};  // the remaining 24 bytes are zero
  const std::vector<uint8_t> file = fileBytes(bitmap);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 54),
            std::vector<uint8_t>(expected, expected + 54));
  EXPECT_EQ(bitmap.pixelBytes, 256u * 21 * 21);
  // Released, the record is empty, and releasing it again is harmless.
  SymbolBitmap_free(&bitmap);
  EXPECT_EQ(bitmap.pixels, nullptr);
  EXPECT_EQ(bitmap.pixelBytes, 0u);
  SymbolBitmap_free(&bitmap);
}

// The 54 header bytes that a picture of `width` modules starts with, laid
// out field by field from the BMP format: BITMAPFILEHEADER, then
// BITMAPINFOHEADER for 32-bit pixels, uncompressed, stored bottom-up.
std::vector<uint8_t> modelHeaders(uint64_t width) {
  const uint64_t side = width * 8, pixelBytes = side * side * 4;
  std::vector<uint8_t> h = {'B', 'M'};
  const auto put = [&h](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) h.push_back((uint8_t)(value >> (8 * i)));
  };
  put(54 + pixelBytes, 4);  // bfSize
  put(0, 4);                // bfReserved1, bfReserved2
  put(54, 4);               // bfOffBits
  put(40, 4);               // biSize
  put(side, 4);             // biWidth
  put(side, 4);             // biHeight
  put(1, 2);                // biPlanes
  put(32, 2);               // biBitCount
  // biCompression (BI_RGB), biSizeImage, the two resolutions and the
  // palette's two counts.
  for (int field = 0; field < 6; field++) put(0, 4);
  return h;
}

TEST(SymbolBitmap, HeadersFollowTheWidthThroughEveryByteOfTheirFields) {
  // Widths on both sides of each place where a field's value takes another
  // byte: bfSize passes 2^16 at 16 modules and 2^24 at 256, biWidth and
  // biHeight pass 2^8 at 32; QR Codes stop at 177, so the widest ones are
  // drawn only here.
  for (int width : {1, 15, 16, 21, 25, 31, 32, 177, 255, 256, 300}) {
    SCOPED_TRACE(width);
    Symbol symbol(width, 1);
    SymbolBitmap bitmap;
    ASSERT_EQ(SymbolBitmap_new(&bitmap, &symbol.code), SYMBOLBITMAP_NEW_OK);
    EXPECT_EQ(bitmap.pixelBytes, 256u * (uint32_t)width * (uint32_t)width);
    const std::vector<uint8_t> file = fileBytes(bitmap);
    const std::vector<uint8_t> headers(file.begin(), file.begin() + 54);
    EXPECT_EQ(headers, modelHeaders((uint64_t)width));
    SymbolBitmap_free(&bitmap);
  }
}

TEST(SymbolBitmap, WidestWidthIsTheLastWhoseFileSizeFitsItsField) {
  // bfSize is 32 bits: the widest picture is the last whose size fits.
  uint64_t first = 1;
  while (54 + 256 * first * first <= UINT32_MAX) first++;
  EXPECT_EQ(first - 1, (uint64_t)SYMBOLBITMAP_MAX_WIDTH);
  // The first width past it is refused for its width, before any
  // allocation, whatever the constant says.
  QRcode code = {0, (int)first, nullptr};
  SymbolBitmap bitmap;
  EXPECT_EQ(SymbolBitmap_new(&bitmap, &code), SYMBOLBITMAP_NEW_BAD_WIDTH);
  EXPECT_EQ(bitmap.pixels, nullptr);
}

TEST(SymbolBitmap, ShowsTheSymbolMirroredTopToBottom) {
  // An F with a lone mark at the bottom right: a flip, a left-right swap or
  // a row or column out by one all show.
  const std::vector<std::string> symbolRows = {
      "#####.", "#.....", "####..", "#.....", "#.....", ".....#",
  };
  Symbol symbol(symbolRows);
  SymbolBitmap bitmap;
  ASSERT_EQ(SymbolBitmap_new(&bitmap, &symbol.code), SYMBOLBITMAP_NEW_OK);
  const std::vector<std::string> mirrored(symbolRows.rbegin(), symbolRows.rend());
  EXPECT_EQ(viewAsModules(fileBytes(bitmap)), scaled(mirrored));
  // Stored pixel data begins with the symbol's top-left module.
  EXPECT_EQ(memcmp(bitmap.pixels, "\xFF\x00\x00\xFF", 4), 0);
  SymbolBitmap_free(&bitmap);
}

TEST(SymbolBitmap, OnlyBitZeroOfAModuleCounts) {
  const unsigned char darks[] = {0x01, 0x03, 0x81, 0xFF};
  const unsigned char lights[] = {0x00, 0x02, 0x80, 0xFE};
  Symbol symbol(4, 0);
  for (int i = 0; i < 4; i++) {
    symbol.modules[(size_t)i * 4] = darks[i];
    symbol.modules[(size_t)i * 4 + 1] = lights[i];
    symbol.modules[(size_t)i * 4 + 2] = darks[i];
    symbol.modules[(size_t)i * 4 + 3] = lights[i];
  }
  SymbolBitmap bitmap;
  ASSERT_EQ(SymbolBitmap_new(&bitmap, &symbol.code), SYMBOLBITMAP_NEW_OK);
  EXPECT_EQ(viewAsModules(fileBytes(bitmap)), scaled({"#.#.", "#.#.", "#.#.", "#.#."}));
  SymbolBitmap_free(&bitmap);
}

TEST(SymbolBitmap, WidthsThatNoBitmapCanHoldAreRefused) {
  for (int width : {0, -1, SYMBOLBITMAP_MAX_WIDTH + 1}) {
    SCOPED_TRACE(width);
    QRcode code = {0, width, nullptr};
    SymbolBitmap bitmap;
    EXPECT_EQ(SymbolBitmap_new(&bitmap, &code), SYMBOLBITMAP_NEW_BAD_WIDTH);
    EXPECT_EQ(bitmap.pixels, nullptr);
    SymbolBitmap_free(&bitmap);  // harmless on the empty record
  }
}

class SymbolBitmapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TestFolder_make(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { TestFolder_remove(dir); }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    return names;
  }

  std::filesystem::path dir;
};

std::vector<uint8_t> readFile(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SymbolBitmapFile, WritesExactlyHeadersAndPixelsOverALongerFile) {
  const std::filesystem::path path = dir / "qr.bmp";
  std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'x');
  Symbol symbol(21, 1);
  SymbolBitmap bitmap;
  ASSERT_EQ(SymbolBitmap_new(&bitmap, &symbol.code), SYMBOLBITMAP_NEW_OK);
  ASSERT_EQ(SymbolBitmap_write(&bitmap, path.string().c_str()), PLATFORM_REPLACE_OK);
  EXPECT_EQ(readFile(path), fileBytes(bitmap));
  EXPECT_EQ(entries(), std::vector<std::string>{"qr.bmp"});
  SymbolBitmap_free(&bitmap);
}

TEST_F(SymbolBitmapFile, OpenFailuresLeaveNothingBehind) {
  Symbol symbol(21, 1);
  SymbolBitmap bitmap;
  ASSERT_EQ(SymbolBitmap_new(&bitmap, &symbol.code), SYMBOLBITMAP_NEW_OK);
  // A missing folder, and a folder where the file should be.
  EXPECT_EQ(SymbolBitmap_write(&bitmap, (dir / "missing" / "qr.bmp").string().c_str()),
            PLATFORM_REPLACE_OPEN_FAILED);
  std::filesystem::create_directory(dir / "qr.bmp");
  EXPECT_EQ(SymbolBitmap_write(&bitmap, (dir / "qr.bmp").string().c_str()),
            PLATFORM_REPLACE_OPEN_FAILED);
  EXPECT_EQ(entries(), std::vector<std::string>{"qr.bmp"});
  EXPECT_TRUE(std::filesystem::is_directory(dir / "qr.bmp"));
  SymbolBitmap_free(&bitmap);
}

}  // namespace
