#include "output_path.h"

#include <stdlib.h>
#include <string.h>

char *OutputPath_make(const char *executablePath, char separator, size_t limit,
                      const char *fileName) {
  if (executablePath == NULL) return NULL;
  const char *last = strrchr(executablePath, separator);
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
