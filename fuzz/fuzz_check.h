// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What the fuzz targets share: a check that stops the run on a wrong result,
// so that libFuzzer keeps the input, and a copy of a string into a block of
// exactly its size, so that AddressSanitizer sees any read past its
// terminator.
#ifndef QRBMP_FUZZ_CHECK_H
#define QRBMP_FUZZ_CHECK_H

#include <stdlib.h>
#include <string.h>

#include <string>

inline void check(bool ok) {
  if (!ok) abort();
}

// A heap copy of `s` that the caller releases with free().
inline char *exactCopy(const std::string &s) {
  char *copy = (char *)malloc(s.size() + 1);
  if (copy == NULL) abort();
  memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

#endif
