// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The widest picture, which no QR Code needs and whose pixels take 4 GiB:
// tried under a limit on address space (Linux), so that its allocation
// fails rather than fills the machine's memory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include "symbol_bitmap.h"

namespace {

// The bytes of address space that the process has mapped now.
bool mappedBytes(rlim_t *bytes) {
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == NULL) return false;
  unsigned long pages = 0;
  const bool read = fscanf(statm, "%lu", &pages) == 1;
  fclose(statm);
  *bytes = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
  return read;
}

TEST(SymbolBitmapLinux, WidestWidthIsTakenAndTheNextRefused) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process where an allocation fails";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer's allocator ends the process where an allocation fails";
#endif
#endif
  rlim_t mapped;
  ASSERT_TRUE(mappedBytes(&mapped)) << "/proc/self/statm cannot be read";
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // 256 MiB more than is mapped: far less than the widest picture's pixels.
  struct rlimit limited = saved;
  limited.rlim_cur = mapped + ((rlim_t)256 << 20);
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limited.rlim_cur)
    limited.rlim_cur = saved.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const struct {
    int width;
    SymbolBitmapNewResult expected;
  } cases[] = {
      // Its width taken, its 4,292,870,400 bytes of pixels beyond the limit.
      {SYMBOLBITMAP_MAX_WIDTH, SYMBOLBITMAP_NEW_NO_MEMORY},
      {SYMBOLBITMAP_MAX_WIDTH + 1, SYMBOLBITMAP_NEW_BAD_WIDTH},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.width);
    QRcode code = {0, c.width, nullptr};
    SymbolBitmap bitmap;
    EXPECT_EQ(SymbolBitmap_new(&bitmap, &code), c.expected);
    EXPECT_EQ(bitmap.pixels, nullptr);
  }
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
}

}  // namespace
