// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Code that the hardening flags must change, compiled as qrbmp's own code is
// (qrbmp_harden), for tests/release/hardening_test.py: qrbmp's own functions
// have no frame large enough to be probed and no copy that only the highest
// level of _FORTIFY_SOURCE checks, so what those flags do is read back here.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// A frame of many pages: -fstack-clash-protection probes it page by page (on
// Windows, ___chkstk_ms does), so that it cannot jump the guard page.
extern "C" unsigned HardeningProbe_largeFrame(const unsigned char *bytes, size_t count) {
  unsigned char frame[256 * 1024];
  if (count > sizeof frame) count = sizeof frame;
  memcpy(frame, bytes, count);
  unsigned sum = 0;
  for (size_t i = 0; i < count; i += 4096) sum += frame[i];
  return sum;
}

// A copy into a block whose size is known only at run time: level 3 of
// _FORTIFY_SOURCE checks it (__memcpy_chk), level 2 cannot.
extern "C" char *HardeningProbe_copy(const char *text, size_t count) {
  char *copy = (char *)malloc(count + 1);
  if (copy == NULL) return NULL;
  memcpy(copy, text, count);
  copy[count] = 0;
  return copy;
}
