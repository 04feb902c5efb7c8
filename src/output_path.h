// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Where the picture goes: a file beside the running executable.
#ifndef QRBMP_OUTPUT_PATH_H
#define QRBMP_OUTPUT_PATH_H

#include <stddef.h>

// The last `separator` in `path` that is a character of its own, or NULL.
// `leadBytes`, when not NULL, flags (256 entries) the bytes that begin a
// two-byte character in the path's code page: the byte after such a lead
// byte belongs to it and is never taken for a separator, as in code pages
// 932, 936, 949 and 950, where it may be 0x5C. NULL: every byte stands alone.
const char *OutputPath_lastSeparator(const char *path, char separator,
                                     const unsigned char *leadBytes);

// Returns the path made of the directory part of `executablePath` (all before
// its last separator, found by OutputPath_lastSeparator), the separator and
// `fileName`, as a heap string that the caller releases with free(). Returns
// NULL when `executablePath` is NULL or has no separator, when the result
// would need more than `limit` bytes with its terminator (a `limit` of 0 sets
// no bound), or when memory runs out.
char *OutputPath_make(const char *executablePath, char separator, const unsigned char *leadBytes,
                      size_t limit, const char *fileName);

#endif
