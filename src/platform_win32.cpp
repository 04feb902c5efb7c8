// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Windows. The tool speaks UTF-16 to the system, through the W calls, and
// holds its text and paths in UTF-8; nothing goes through the ANSI code
// page, whose best-fit look-alikes would change a text or a path (a full-
// width backslash becoming a real one).
#include "platform_win32.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "main.h"
#include "platform.h"
#include "platform_names.h"
#include "text.h"

const char Platform_separator = '\\';

// The entry point of a program linked with -municode: the C runtime hands
// over the arguments as it splits the command line as typed (UTF-16), and the
// run gets them in UTF-8.
extern "C" int wmain(int argc, wchar_t **argv) {
  char **arguments = (char **)calloc((size_t)argc + 1, sizeof *arguments);
  if (arguments == NULL) {
    // No room even for the vector: as many arguments as the run looks at,
    // none of them converted.
    static char *unconverted[3] = {NULL, NULL, NULL};
    return Qrbmp_run(argc < 2 ? argc : 2, unconverted);
  }
  for (int i = 0; i < argc; i++) {
    arguments[i] = Text_fromUtf16(argv[i], TEXT_REPLACE_LONE_SURROGATES);
  }
  const int status = Qrbmp_run(argc, arguments);
  for (int i = 0; i < argc; i++) free(arguments[i]);
  free(arguments);
  return status;
}

// The longest path that Windows has, in UTF-16 code units with the
// terminator.
static const DWORD longestPath = 32768;

char *ExecutablePath_read(ModuleFileName moduleFileName) {
  // A path that does not fit comes back cut short, filling the whole
  // buffer: the buffer grows until it fits with a unit to spare.
  for (DWORD size = MAX_PATH;; size = size * 2 < longestPath ? size * 2 : longestPath) {
    wchar_t *wide = (wchar_t *)malloc(size * sizeof *wide);
    if (wide == NULL) return NULL;
    const DWORD length = moduleFileName(wide, size);
    char *path = NULL;
    if (length > 0 && length < size) path = Text_fromUtf16(wide, TEXT_KEEP_LONE_SURROGATES);
    free(wide);
    if (length == 0 || length < size || size == longestPath) return path;
  }
}

static DWORD ownModuleFileName(wchar_t *buffer, DWORD size) {
  return GetModuleFileNameW(NULL, buffer, size);
}

char *Platform_executablePath(void) { return ExecutablePath_read(ownModuleFileName); }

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

// The new file's name: "~qr" and three random letters or digits.
enum { SIBLING_NAME_UNITS = 6 };

// The "\\?\" form skips the system's tidying of a path (".." and the like),
// which a path that the system gave whole does not need.
wchar_t *SystemPath_make(const char *path, size_t *length) {
  if (strncmp(path, "\\\\?\\", 4) == 0 || strncmp(path, "\\\\.\\", 4) == 0) {
    return Text_toUtf16("", path, length);
  }
  if (strncmp(path, "\\\\", 2) == 0) return Text_toUtf16("\\\\?\\UNC\\", path + 2, length);
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  return Text_toUtf16(drive ? "\\\\?\\" : "", path, length);
}

// Whether what stands at `path` may not be replaced at all: a folder, or a
// file with the read-only attribute, which a plain open for writing refuses.
// A move over either fails with "access denied", as one over a file that
// another program holds for a moment does, so they are told apart here;
// Wine would even replace a read-only file.
static bool refusesReplacement(const wchar_t *path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

// Creates a new file beside `target` (`targetUnits` long) under a unique
// short name, put in `sibling`, opened for writing and for renaming or
// deleting with no sharing, so that no other process can open it until it
// is closed. Returns the handle, or INVALID_HANDLE_VALUE.
static HANDLE createSibling(const wchar_t *target, size_t targetUnits, wchar_t *sibling) {
  size_t directoryUnits = targetUnits;
  while (directoryUnits > 0 && target[directoryUnits - 1] != L'\\') directoryUnits--;
  memcpy(sibling, target, directoryUnits * sizeof *sibling);
  wchar_t *name = sibling + directoryUnits;

  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t seed = ((uint64_t)GetCurrentProcessId() << 32) ^ (uint64_t)counter.QuadPart;
  for (int attempt = 0; attempt < 100; attempt++) {
    char letters[3];
    PlatformNames_randomLetters(&seed, letters, 3);
    name[0] = L'~', name[1] = L'q', name[2] = L'r';
    for (int i = 0; i < 3; i++) name[3 + i] = (wchar_t)letters[i];
    name[SIBLING_NAME_UNITS] = 0;
    const HANDLE file = CreateFileW(sibling, GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW,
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

// The request that renames an open file to `target` (`targetUnits` long, a
// full path, which the system takes in the "\\?\" form too), replacing a
// file there, in *size bytes; a heap block released with free(), or NULL.
static FILE_RENAME_INFO *renameRequest(const wchar_t *target, size_t targetUnits, DWORD *size) {
  const size_t bytes = sizeof(FILE_RENAME_INFO) + targetUnits * sizeof(WCHAR);
  FILE_RENAME_INFO *request = (FILE_RENAME_INFO *)calloc(1, bytes);
  if (request == NULL) return NULL;
  request->ReplaceIfExists = TRUE;
  request->RootDirectory = NULL;
  request->FileNameLength = (DWORD)(targetUnits * sizeof(WCHAR));
  memcpy(request->FileName, target, (targetUnits + 1) * sizeof(WCHAR));
  *size = (DWORD)bytes;
  return request;
}

// A move over a file that another program has open (a virus scanner or an
// indexer looks into a freshly written file for a moment; another run may be
// moving its own picture there) fails with a sharing violation or access
// denied. Such a move is tried again after a pause of 1 ms, doubling up to
// 128 ms, until 1 s has passed since the first try. A folder or a read-only
// file in the way answers the same, and is refused at once.
static const DWORD moveRetryMilliseconds = 1000;
static const DWORD longestPauseMilliseconds = 128;

// Renames the new file over `target`, which `request` names, through its
// handle, with the mark lifted for each try and set again after a failed
// one. True once it is in place, unmarked.
static bool NewFile_move(NewFile *file, const wchar_t *target, FILE_RENAME_INFO *request,
                         DWORD requestSize) {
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
        waited >= moveRetryMilliseconds || refusesReplacement(target)) {
      return false;
    }
    const DWORD left = moveRetryMilliseconds - (DWORD)waited;
    Sleep(pause < left ? pause : left);
    if (pause < longestPauseMilliseconds) pause *= 2;
  }
}

// Writes the blocks to a new file beside `target` and moves it over
// `target`, which `request` names, with `sibling` room for the new file's
// name.
static PlatformReplaceResult replaceWith(const wchar_t *target, size_t targetUnits,
                                         FILE_RENAME_INFO *request, DWORD requestSize,
                                         wchar_t *sibling, const PlatformBlock *blocks,
                                         size_t count) {
  if (refusesReplacement(target)) return PLATFORM_REPLACE_OPEN_FAILED;
  AcquireSRWLockExclusive(&unmarkedFile);
  NewFile file = {createSibling(target, targetUnits, sibling), false};
  if (file.handle == INVALID_HANDLE_VALUE) {
    ReleaseSRWLockExclusive(&unmarkedFile);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }
  NewFile_mark(&file, true);

  bool written = true;
  for (size_t i = 0; i < count && written; i++) {
    written = writeAll(file.handle, (const uint8_t *)blocks[i].bytes, blocks[i].length);
  }
  const bool moved = written && NewFile_move(&file, target, request, requestSize);
  PlatformReplaceResult result = !written ? PLATFORM_REPLACE_WRITE_FAILED
                                 : moved  ? PLATFORM_REPLACE_OK
                                          : PLATFORM_REPLACE_OPEN_FAILED;

  // A marked file goes with its handle. A moved one is in place before the
  // close, having been moved through its handle; a close that fails even so
  // may have lost bytes that the writes took, and the old picture is gone:
  // that is a failed write.
  if (!CloseHandle(file.handle) && moved) result = PLATFORM_REPLACE_WRITE_FAILED;
  if (!file.marked) {
    if (!moved) DeleteFileW(sibling);
    ReleaseSRWLockExclusive(&unmarkedFile);
  }
  return result;
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  static bool handlerSet = false;
  if (!handlerSet) handlerSet = SetConsoleCtrlHandler(endOnConsoleEvent, TRUE) != 0;

  size_t targetUnits = 0;
  wchar_t *target = SystemPath_make(path, &targetUnits);
  DWORD requestSize = 0;
  FILE_RENAME_INFO *request =
      target == NULL ? NULL : renameRequest(target, targetUnits, &requestSize);
  wchar_t *sibling = (wchar_t *)malloc((targetUnits + SIBLING_NAME_UNITS + 1) * sizeof *sibling);
  const PlatformReplaceResult result =
      request == NULL || sibling == NULL
          ? PLATFORM_REPLACE_OPEN_FAILED
          : replaceWith(target, targetUnits, request, requestSize, sibling, blocks, count);
  free(target);
  free(request);
  free(sibling);
  return result;
}
