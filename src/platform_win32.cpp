// Windows. Paths are byte strings in the ANSI code page, as the "A" calls
// take them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "platform.h"

const char Platform_separator = '\\';
const size_t Platform_pathLimit = MAX_PATH;

char *Platform_executablePath(void) {
  char *path = (char *)malloc(MAX_PATH);
  if (path == NULL) return NULL;
  // A path that does not fit comes back cut short, filling the whole buffer
  // (terminated or not, depending on the Windows version): it is refused.
  const DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    free(path);
    return NULL;
  }
  return path;
}

// The heap. Large pages on Windows need a privilege (SeLockMemoryPrivilege)
// that users do not hold, so there is nothing cheaper to ask for.
void *Platform_allocate(size_t size) { return size == 0 ? NULL : malloc(size); }

void Platform_release(void *block, size_t size) {
  (void)size;
  free(block);
}

static bool writeAll(HANDLE file, const uint8_t *bytes, size_t length) {
  while (length > 0) {
    const DWORD chunk = length > ((DWORD)1 << 30) ? ((DWORD)1 << 30) : (DWORD)length;
    DWORD written = 0;
    if (!WriteFile(file, bytes, chunk, &written, NULL) || written == 0) return false;
    bytes += written;
    length -= written;
  }
  return true;
}

// The new file's name is "~qr" and three random letters or digits, no longer
// than "qr.bmp", so that its path fits MAX_PATH whenever the path it replaces
// does.
enum { SIBLING_NAME_BYTES = 6 };

// Creates a new file beside `path` under a unique short name, opened for
// writing with no sharing, so that no other process can open it until it is
// closed. Returns the handle, or INVALID_HANDLE_VALUE.
static HANDLE createSibling(const char *path, char *siblingPath) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz234567";
  const char *slash = strrchr(path, '\\');
  const char *other = strrchr(path, '/');
  if (other != NULL && (slash == NULL || other > slash)) slash = other;
  const size_t directoryBytes = slash == NULL ? 0 : (size_t)(slash - path) + 1;
  memcpy(siblingPath, path, directoryBytes);
  char *name = siblingPath + directoryBytes;

  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t seed = ((uint64_t)GetCurrentProcessId() << 32) ^ (uint64_t)counter.QuadPart;
  for (int attempt = 0; attempt < 100; attempt++) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    memcpy(name, "~qr", 3);
    for (int i = 0; i < 3; i++) name[3 + i] = digits[(seed >> (59 - 5 * i)) & 31];
    name[SIBLING_NAME_BYTES] = '\0';
    const HANDLE file =
        CreateFileA(siblingPath, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  char *siblingPath = (char *)malloc(strlen(path) + SIBLING_NAME_BYTES + 1);
  if (siblingPath == NULL) return PLATFORM_REPLACE_OPEN_FAILED;
  const HANDLE file = createSibling(path, siblingPath);
  if (file == INVALID_HANDLE_VALUE) {
    free(siblingPath);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }

  bool written = true;
  for (size_t i = 0; i < count && written; i++) {
    written = writeAll(file, (const uint8_t *)blocks[i].bytes, blocks[i].length);
  }
  const bool closed = CloseHandle(file) != 0;

  // The move fails while another process has `path` open without sharing
  // it for deletion, and leaves that file as it was.
  PlatformReplaceResult result = PLATFORM_REPLACE_OK;
  if (!written || !closed) {
    result = PLATFORM_REPLACE_WRITE_FAILED;
  } else if (!MoveFileExA(siblingPath, path, MOVEFILE_REPLACE_EXISTING)) {
    result = PLATFORM_REPLACE_OPEN_FAILED;
  }
  if (result != PLATFORM_REPLACE_OK) DeleteFileA(siblingPath);
  free(siblingPath);
  return result;
}
