// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "output_path.h"

#include <stdlib.h>
#include <string.h>

char *OutputPath_make(const char *executablePath, char separator, const char *fileName) {
  if (executablePath == NULL) return NULL;
  const char *last = strrchr(executablePath, separator);
  if (last == NULL) return NULL;

  const size_t directoryBytes = (size_t)(last - executablePath);
  const size_t nameBytes = strlen(fileName);
  char *path = (char *)malloc(directoryBytes + 1 + nameBytes + 1);
  if (path == NULL) return NULL;
  memcpy(path, executablePath, directoryBytes);
  path[directoryBytes] = separator;
  memcpy(path + directoryBytes + 1, fileName, nameBytes + 1);
  return path;
}
