// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Windows. Paths are byte strings in the ANSI code page, as the "A" calls
// take them.
#include <stddef.h>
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

// Whether the ANSI bytes `ansi` read back as exactly `typed`: 1 if they do,
// 0 if not, -1 when memory runs out. Windows puts a look-alike or "?" for a
// character that the code page lacks, and only the way back shows it: the
// "default character used" flag misses look-alikes.
static int holdsExactly(const char *ansi, const wchar_t *typed) {
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, NULL, 0);
  if (length <= 0) return 0;
  wchar_t *back = (wchar_t *)malloc((size_t)length * sizeof *back);
  if (back == NULL) return -1;
  const bool same =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansi, -1, back, length) == length &&
      wcscmp(back, typed) == 0;
  free(back);
  return same ? 1 : 0;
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
  // sees them, when they are exactly what was typed. (A character that the
  // code page turns into a space can leave the narrow vector shorter.)
  const int exact = argc >= 2 ? holdsExactly(argv[1], typed) : 0;
  if (exact < 0) return PLATFORM_TEXT_NO_MEMORY;
  if (exact) {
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
// writing and for renaming or deleting with no sharing, so that no other
// process can open it until it is closed. Returns the handle, or
// INVALID_HANDLE_VALUE.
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
    const HANDLE file = CreateFileA(siblingPath, GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) return file;
    // Another run's new file of the same name, marked for deletion, answers
    // "access denied" rather than "exists" (as does a folder that may not
    // be written, at once for every name).
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
      break;
  }
  return INVALID_HANDLE_VALUE;
}

// The new file is marked for deletion (its delete disposition set) from just
// after it is made until the move, so that the system removes it if the
// process ends before then, however it ends. While it exists unmarked (before
// the mark is set, during a try at the move, or all along where the file
// system takes no mark), the thread writing it holds `unmarkedFile`.
static SRWLOCK unmarkedFile = SRWLOCK_INIT;

// A console event (Ctrl-C, Ctrl-Break, the console closed, log-off, shut-down)
// waits until the new file is marked, in place or removed, and then ends the
// process as the system's own handler does. The lock is kept, so that the
// new file is not unmarked again in the moment before the process ends.
static BOOL WINAPI endOnConsoleEvent(DWORD event) {
  (void)event;
  AcquireSRWLockExclusive(&unmarkedFile);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

struct NewFile {
  HANDLE handle;
  bool marked;  // the system deletes the file when the handle closes
};

// Sets or lifts the mark, and takes or gives back `unmarkedFile` so that it
// is held exactly while the file is unmarked. False when the system refuses,
// leaving the file as it was.
static bool NewFile_mark(NewFile *file, bool mark) {
  if (mark == file->marked) return true;
  if (!mark) AcquireSRWLockExclusive(&unmarkedFile);
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = mark;
  const bool done = SetFileInformationByHandle(file->handle, FileDispositionInfo, &disposition,
                                               sizeof disposition) != 0;
  if (done) file->marked = mark;
  if (file->marked) ReleaseSRWLockExclusive(&unmarkedFile);
  return done;
}

// The request that renames an open file to `path`, replacing a file there,
// in *size bytes; a heap block released with free(), or NULL.
static FILE_RENAME_INFO *renameRequest(const char *path, DWORD *size) {
  const int characters = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
  if (characters <= 0) return NULL;
  const size_t bytes = sizeof(FILE_RENAME_INFO) + (size_t)characters * sizeof(WCHAR);
  FILE_RENAME_INFO *request = (FILE_RENAME_INFO *)calloc(1, bytes);
  if (request == NULL) return NULL;
  request->ReplaceIfExists = TRUE;
  request->FileNameLength = (DWORD)(characters - 1) * (DWORD)sizeof(WCHAR);
  MultiByteToWideChar(CP_ACP, 0, path, -1, request->FileName, characters);
  *size = (DWORD)bytes;
  return request;
}

// A move over a file that another program has open (a virus scanner or an
// indexer looks into a freshly written file for a moment; another run may be
// moving its own picture there) fails with a sharing violation or access
// denied. Such a move is tried again after a pause of 1 ms, doubling up to
// 128 ms, until 1 s has passed since the first try; a folder or a read-only
// file in the way, which answers the same, is refused after that second too.
static const DWORD moveRetryMilliseconds = 1000;
static const DWORD longestPauseMilliseconds = 128;

// Renames the new file over the file that `request` names, through its
// handle, with the mark lifted for each try and set again after a failed
// one. True once it is in place, unmarked.
static bool NewFile_move(NewFile *file, FILE_RENAME_INFO *request, DWORD requestSize) {
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    DWORD error;
    if (!NewFile_mark(file, false)) {
      error = GetLastError();
    } else if (SetFileInformationByHandle(file->handle, FileRenameInfo, request, requestSize)) {
      return true;
    } else {
      error = GetLastError();
      NewFile_mark(file, true);
    }
    const ULONGLONG waited = GetTickCount64() - start;
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) ||
        waited >= moveRetryMilliseconds) {
      return false;
    }
    const DWORD left = moveRetryMilliseconds - (DWORD)waited;
    Sleep(pause < left ? pause : left);
    if (pause < longestPauseMilliseconds) pause *= 2;
  }
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  static bool handlerSet = false;
  if (!handlerSet) handlerSet = SetConsoleCtrlHandler(endOnConsoleEvent, TRUE) != 0;

  DWORD requestSize = 0;
  FILE_RENAME_INFO *request = renameRequest(path, &requestSize);
  char *siblingPath = (char *)malloc(strlen(path) + SIBLING_NAME_BYTES + 1);
  if (request == NULL || siblingPath == NULL) {
    free(request);
    free(siblingPath);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }
  AcquireSRWLockExclusive(&unmarkedFile);
  NewFile file = {createSibling(path, siblingPath), false};
  if (file.handle == INVALID_HANDLE_VALUE) {
    ReleaseSRWLockExclusive(&unmarkedFile);
    free(request);
    free(siblingPath);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }
  NewFile_mark(&file, true);

  bool written = true;
  for (size_t i = 0; i < count && written; i++) {
    written = writeAll(file.handle, (const uint8_t *)blocks[i].bytes, blocks[i].length);
  }
  PlatformReplaceResult result = PLATFORM_REPLACE_WRITE_FAILED;
  if (written) {
    result = NewFile_move(&file, request, requestSize) ? PLATFORM_REPLACE_OK
                                                       : PLATFORM_REPLACE_OPEN_FAILED;
  }

  // A marked file goes with its handle. A moved one is in place before the
  // close, having been moved through its handle, and holds every byte that
  // the writes took; a failed close could no longer keep the old picture.
  CloseHandle(file.handle);
  if (!file.marked) {
    if (result != PLATFORM_REPLACE_OK) DeleteFileA(siblingPath);
    ReleaseSRWLockExclusive(&unmarkedFile);
  }
  free(request);
  free(siblingPath);
  return result;
}
