// Where the picture goes: a file beside the running executable.
#ifndef QRBMP_OUTPUT_PATH_H
#define QRBMP_OUTPUT_PATH_H

#include <stddef.h>

// Returns the path made of the directory part of `executablePath` (all before
// its last `separator`), the separator and `fileName`, as a heap string that
// the caller releases with free(). Returns NULL when `executablePath` is NULL
// or has no separator, when the result would need more than `limit` bytes
// with its terminator (a `limit` of 0 sets no bound), or when memory runs out.
// The separator is sought byte by byte.
char *OutputPath_make(const char *executablePath, char separator, size_t limit,
                      const char *fileName);

#endif
