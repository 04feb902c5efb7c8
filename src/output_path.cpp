// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "output_path.h"

#include <stdlib.h>
#include <string.h>

OutputPathResult OutputPath_make(const char *executablePath, char separator, const char *fileName,
                                 char **path) {
  *path = NULL;
  if (executablePath == NULL) return OUTPUT_PATH_NO_FOLDER;
  const char *last = strrchr(executablePath, separator);
  if (last == NULL) return OUTPUT_PATH_NO_FOLDER;

  const size_t directoryBytes = (size_t)(last - executablePath);
  const size_t nameBytes = strlen(fileName);
  char *made = (char *)malloc(directoryBytes + 1 + nameBytes + 1);
  if (made == NULL) return OUTPUT_PATH_NO_MEMORY;
  memcpy(made, executablePath, directoryBytes);
  made[directoryBytes] = separator;
  memcpy(made + directoryBytes + 1, fileName, nameBytes + 1);
  *path = made;
  return OUTPUT_PATH_OK;
}
