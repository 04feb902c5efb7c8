// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "output_path.h"

#include <assert.h>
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

void OutputPath_randomLetters(uint64_t *seed, char *out, size_t count) {
  // 32 characters, so that each takes 5 bits of the step's top 60.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz234567";
  assert(count <= 12);
  *seed = *seed * 6364136223846793005u + 1442695040888963407u;
  for (size_t i = 0; i < count; i++) out[i] = letters[(*seed >> (59 - 5 * i)) & 31];
}
