// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// A library to preload (LD_PRELOAD) into a dynamically linked program: its
// writev writes less than it is given, as the system may, a few bytes at a
// time in turn (1, 13, 4099 and 60 at most), so that a caller that does not
// resume where a write ended leaves a short or garbled file. The bytes it
// reports are written; an error is the system's own.
#include <stddef.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

extern "C" ssize_t writev(int fd, const struct iovec *parts, int count) {
  static const size_t limits[] = {1, 13, 4099, 60};
  static size_t call = 0;
  size_t left = limits[call++ % (sizeof limits / sizeof limits[0])];
  struct iovec cut[16];
  int used = 0;
  for (int i = 0; i < count && used < 16 && left > 0; i++) {
    cut[used].iov_base = parts[i].iov_base;
    cut[used].iov_len = parts[i].iov_len < left ? parts[i].iov_len : left;
    left -= cut[used].iov_len;
    used++;
  }
  return (ssize_t)syscall(SYS_writev, fd, cut, used);
}
