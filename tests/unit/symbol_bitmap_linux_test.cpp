// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The widest picture, which no QR Code needs and whose pixels take 4 GiB:
// tried in a child process under a limit on address space (Linux), so that
// its allocation fails rather than fills the machine's memory.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "symbol_bitmap.h"

namespace {

// What the child reports when it cannot set its limit.
enum { NO_LIMIT = 100 };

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

// Draws a symbol of `width` modules (no modules given: the width is refused
// or the allocation fails before any is read) in a child whose address space
// may grow by 256 MiB only, and gives its exit status: the result of
// SymbolBitmap_new, NO_LIMIT, or another status where the allocator itself
// ended the child (AddressSanitizer's does where an allocation fails);
// -1 where no child ran.
int resultUnderLimit(int width) {
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  if (child == 0) {
    rlim_t mapped;
    struct rlimit limit;
    if (!mappedBytes(&mapped) || getrlimit(RLIMIT_AS, &limit) != 0) _exit(NO_LIMIT);
    const rlim_t wanted = mapped + ((rlim_t)256 << 20);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(NO_LIMIT);
    QRcode code = {0, width, nullptr};
    SymbolBitmap bitmap;
    _exit((int)SymbolBitmap_new(&bitmap, &code));
  }
  int status;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SymbolBitmapLinux, WidestWidthIsTakenAndTheNextRefused) {
  // Its width taken, its 4,292,870,400 bytes of pixels beyond the limit.
  const int widest = resultUnderLimit(SYMBOLBITMAP_MAX_WIDTH);
  ASSERT_NE(widest, -1) << "no child process";
  ASSERT_NE(widest, NO_LIMIT) << "the child's address space could not be limited";
  EXPECT_NE(widest, SYMBOLBITMAP_NEW_BAD_WIDTH);
  EXPECT_NE(widest, SYMBOLBITMAP_NEW_OK) << "4 GiB of pixels allocated under a limit of 256 MiB";
  EXPECT_EQ(resultUnderLimit(SYMBOLBITMAP_MAX_WIDTH + 1), SYMBOLBITMAP_NEW_BAD_WIDTH);
}

}  // namespace
