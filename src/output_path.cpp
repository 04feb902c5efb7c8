// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "output_path.h"

#include <stdlib.h>
#include <string.h>

const char *OutputPath_lastSeparator(const char *path, char separator,
                                     const unsigned char *leadBytes) {
  if (leadBytes == NULL) return strrchr(path, separator);
  const char *last = NULL;
  for (const char *at = path; *at != '\0'; at++) {
    if (leadBytes[(unsigned char)*at] && at[1] != '\0') {
      at++;  // the second byte of a two-byte character
    } else if (*at == separator) {
      last = at;
    }
  }
  return last;
}

char *OutputPath_make(const char *executablePath, char separator, const unsigned char *leadBytes,
                      size_t limit, const char *fileName) {
  if (executablePath == NULL) return NULL;
  const char *last = OutputPath_lastSeparator(executablePath, separator, leadBytes);
  if (last == NULL) return NULL;

  const size_t directoryBytes = (size_t)(last - executablePath);
  const size_t nameBytes = strlen(fileName);
  const size_t total = directoryBytes + 1 + nameBytes + 1;
  if (limit != 0 && total > limit) return NULL;

  char *path = (char *)malloc(total);
  if (path == NULL) return NULL;
  memcpy(path, executablePath, directoryBytes);
  path[directoryBytes] = separator;
  memcpy(path + directoryBytes + 1, fileName, nameBytes + 1);
  return path;
}
