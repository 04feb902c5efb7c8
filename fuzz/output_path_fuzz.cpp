// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Makes output paths from arbitrary executable paths and file names, with
// the parameters of both systems, and checks the result against the rule.
//
// Input: one byte choosing the system (bit 0: Windows, '\\' and 260 bytes;
// otherwise POSIX, '/' and no limit) and the code page (bit 1: the double-
// byte code page 932, whose lead bytes are 0x81-0x9F and 0xE0-0xFC;
// otherwise one byte a character), then the executable path, a NUL, and the
// file name (up to the next NUL or the end). Each string is copied to a
// buffer of exactly its size, so that AddressSanitizer sees any read past
// its terminator, and the result is checked to the byte.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "output_path.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// Where the last separator that is a character of its own stands, read
// character by character: a lead byte and the byte after it make one.
size_t lastSeparator(const std::string &path, char separator, const unsigned char *leadBytes) {
  size_t last = std::string::npos;
  for (size_t at = 0; at < path.size(); at++) {
    const bool pair =
        leadBytes != NULL && leadBytes[(unsigned char)path[at]] && at + 1 < path.size();
    if (pair) {
      at++;
    } else if (path[at] == separator) {
      last = at;
    }
  }
  return last;
}

char *exactCopy(const std::string &s) {
  char *copy = (char *)malloc(s.size() + 1);
  memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const bool windows = data[0] & 1;
  const char separator = windows ? '\\' : '/';
  const size_t limit = windows ? 260 : 0;
  static unsigned char cp932[256];
  for (int b = 0x81; b <= 0x9F; b++) cp932[b] = 1;
  for (int b = 0xE0; b <= 0xFC; b++) cp932[b] = 1;
  const unsigned char *leadBytes = (data[0] & 2) ? cp932 : NULL;

  const std::string rest((const char *)data + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string executable = rest.substr(0, nul);
  std::string name = nul == std::string::npos ? "qr.bmp" : rest.substr(nul + 1);
  name = name.substr(0, name.find('\0'));

  char *executablePath = exactCopy(executable);
  char *fileName = exactCopy(name);
  char *path = OutputPath_make(executablePath, separator, leadBytes, limit, fileName);

  const size_t last = lastSeparator(executable, separator, leadBytes);
  std::string expected;
  bool made = last != std::string::npos;
  if (made) {
    expected = executable.substr(0, last + 1) + name;
    made = limit == 0 || expected.size() + 1 <= limit;
  }
  if (!made) {
    check(path == NULL);
  } else {
    check(path != NULL);
    check(strlen(path) == expected.size());
    check(memcmp(path, expected.c_str(), expected.size() + 1) == 0);
  }
  // The inputs are only read.
  check(executable == executablePath && name == fileName);

  free(path);
  free(fileName);
  free(executablePath);
  return 0;
}
