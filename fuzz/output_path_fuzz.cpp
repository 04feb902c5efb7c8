// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Makes output paths from arbitrary executable paths and file names, with
// the separators of both systems, and checks the result against the rule.
//
// Input: one byte choosing the separator (bit 0: Windows, '\\'; otherwise
// '/'), then the executable path, a NUL, and the file name (up to the next
// NUL or the end). Each string is copied to a buffer of exactly its size,
// so that AddressSanitizer sees any read past its terminator, and the
// result is checked to the byte.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_check.h"
#include "output_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const char separator = (data[0] & 1) ? '\\' : '/';

  const std::string rest((const char *)data + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string executable = rest.substr(0, nul);
  std::string name = nul == std::string::npos ? "qr.bmp" : rest.substr(nul + 1);
  name = name.substr(0, name.find('\0'));

  char *executablePath = exactCopy(executable);
  char *fileName = exactCopy(name);
  char *path;
  const OutputPathResult result = OutputPath_make(executablePath, separator, fileName, &path);

  const size_t last = executable.rfind(separator);
  if (last == std::string::npos) {
    check(result == OUTPUT_PATH_NO_FOLDER && path == NULL);
  } else {
    const std::string expected = executable.substr(0, last + 1) + name;
    check(result == OUTPUT_PATH_OK && path != NULL);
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
