// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Where the picture goes: a file beside the running executable.
#ifndef QRBMP_OUTPUT_PATH_H
#define QRBMP_OUTPUT_PATH_H

// Returns the path made of the directory part of `executablePath` (all before
// its last `separator`), the separator and `fileName`, as a heap string that
// the caller releases with free(). Returns NULL when `executablePath` is NULL
// or has no separator, or when memory runs out. Paths are UTF-8 (or bytes on
// Linux), in which a separator byte is never part of another character.
char *OutputPath_make(const char *executablePath, char separator, const char *fileName);

#endif
