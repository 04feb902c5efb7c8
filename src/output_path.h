// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Where the picture goes: a file beside the running executable.
#ifndef QRBMP_OUTPUT_PATH_H
#define QRBMP_OUTPUT_PATH_H

enum OutputPathResult {
  OUTPUT_PATH_OK = 0,
  OUTPUT_PATH_NO_FOLDER,  // `executablePath` is NULL or has no separator
  OUTPUT_PATH_NO_MEMORY,
};

// Puts in *path the path made of the directory part of `executablePath` (all
// before its last `separator`), the separator and `fileName`, as a heap
// string that the caller releases with free(); on failure *path is NULL.
// Paths are UTF-8 (or bytes on Linux), in which a separator byte is never
// part of another character.
OutputPathResult OutputPath_make(const char *executablePath, char separator, const char *fileName,
                                 char **path);

#endif
