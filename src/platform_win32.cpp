// Windows. Paths are byte strings in the ANSI code page, as the "A" calls
// take them.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "output_path.h"
#include "platform.h"

const char Platform_separator = '\\';
const size_t Platform_pathLimit = MAX_PATH;

const unsigned char *Platform_leadBytes(void) {
  static unsigned char leadBytes[256];
  static bool made, doubleByte;
  if (!made) {
    // A double-byte code page lists its lead bytes as up to six ranges,
    // ended by a pair of zeros. UTF-8 lists none: no byte of a character
    // there can be taken for a backslash.
    CPINFO info;
    if (GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2) {
      for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; b++) {
          leadBytes[b] = 1;
        }
      }
      doubleByte = true;
    }
    made = true;
  }
  return doubleByte ? leadBytes : NULL;
}

// The C runtime's wide argument vector, split from the command line as typed
// (UTF-16) by the same rules as the narrow one that main receives.
struct StartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                                      int expandWildcards, StartupInfo *info);

static char *copyBytes(const char *bytes) {
  const size_t size = strlen(bytes) + 1;
  char *copy = (char *)malloc(size);
  if (copy != NULL) memcpy(copy, bytes, size);
  return copy;
}

// `typed` in code page `codePage`, as a heap string, or NULL.
static char *fromWide(const wchar_t *typed, UINT codePage, DWORD flags) {
  const int size = WideCharToMultiByte(codePage, flags, typed, -1, NULL, 0, NULL, NULL);
  if (size <= 0) return NULL;
  char *bytes = (char *)malloc((size_t)size);
  if (bytes == NULL) return NULL;
  if (WideCharToMultiByte(codePage, flags, typed, -1, bytes, size, NULL, NULL) != size) {
    free(bytes);
    return NULL;
  }
  return bytes;
}

// Whether the ANSI bytes `ansi` read back as exactly `typed`. Windows puts a
// look-alike or "?" for a character that the code page lacks, and only the
// way back shows it: the "default character used" flag misses look-alikes.
static bool holdsExactly(const char *ansi, const wchar_t *typed) {
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, NULL, 0);
  if (length <= 0) return false;
  wchar_t *back = (wchar_t *)malloc((size_t)length * sizeof *back);
  if (back == NULL) return false;
  const bool same =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, back, length) == length &&
      wcscmp(back, typed) == 0;
  free(back);
  return same;
}

PlatformTextResult Platform_text(int argc, char **argv, char **text) {
  *text = NULL;
  int wideCount = 0;
  wchar_t **wideArgs = NULL, **wideEnv = NULL;
  StartupInfo info = {0};
  if (__wgetmainargs(&wideCount, &wideArgs, &wideEnv, 0, &info) < 0 || wideArgs == NULL) {
    return PLATFORM_TEXT_NO_MEMORY;
  }
  if (wideCount < 2) return PLATFORM_TEXT_MISSING;
  const wchar_t *typed = wideArgs[1];

  // The ANSI bytes, as every program that takes the narrow command line
  // sees them, when they are exactly what was typed.
  if (argc >= 2 && holdsExactly(argv[1], typed)) {
    *text = copyBytes(argv[1]);
  } else {
    // Otherwise the whole text in UTF-8, which QR Code readers recognise in
    // 8-bit data; a text that is not valid UTF-16 (a lone surrogate) has no
    // UTF-8 form and keeps its ANSI bytes.
    const bool validUtf16 =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, typed, -1, NULL, 0, NULL, NULL) > 0;
    if (validUtf16) {
      *text = fromWide(typed, CP_UTF8, WC_ERR_INVALID_CHARS);
    } else {
      *text = argc >= 2 ? copyBytes(argv[1]) : fromWide(typed, CP_ACP, 0);
    }
  }
  return *text == NULL ? PLATFORM_TEXT_NO_MEMORY : PLATFORM_TEXT_OK;
}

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
  const char *slash = OutputPath_lastSeparator(path, '\\', Platform_leadBytes());
  const char *other = strrchr(path, '/');  // never the second byte of a character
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
