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
// After windows.h, which it needs.
#include <aclapi.h>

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

// How the new file is created (CreateFileW's documented parameters):
// opened for writing, for the delete mark and the rename (DELETE) and, where
// it takes the old picture's rights, for giving them (WRITE_DAC, and
// WRITE_OWNER for the owner); no sharing, so that no other process can open
// it until it is closed; CREATE_NEW, so that a file that has the name
// already is never opened, let alone emptied: the create fails with
// ERROR_FILE_EXISTS and another name is tried. The access is checked when
// the handle is made, and the handle of a file that the call creates has
// what was asked, whatever the DACL it inherits (the rights that count are
// the folder's, to add a file): a real Windows shows this, Wine checks no
// DACL. The rights given stay with the file through the move ("File
// Security and Access Rights": a default descriptor is assigned only when a
// file is newly created, not when it is renamed or moved).
CreateRequest CreateRequest_make(bool givesRights) {
  CreateRequest request;
  request.access = GENERIC_WRITE | DELETE | (givesRights ? WRITE_DAC | WRITE_OWNER : 0);
  request.shareMode = 0;
  request.disposition = CREATE_NEW;
  request.flags = FILE_ATTRIBUTE_NORMAL;
  return request;
}

// Creates a new file beside `target` (`targetUnits` long) under a unique
// short name, put in `sibling`, as `request` says. Returns the handle, or
// INVALID_HANDLE_VALUE.
static HANDLE createSibling(const wchar_t *target, size_t targetUnits, wchar_t *sibling,
                            const CreateRequest *request) {
  size_t directoryUnits = targetUnits;
  while (directoryUnits > 0 && target[directoryUnits - 1] != L'\\') directoryUnits--;
  memcpy(sibling, target, directoryUnits * sizeof *sibling);
  wchar_t *name = sibling + directoryUnits;

  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint64_t seed =
      PlatformNames_seed(((uint64_t)GetCurrentProcessId() << 32) ^ (uint64_t)counter.QuadPart);
  for (int attempt = 0; attempt < 100; attempt++) {
    char letters[3];
    PlatformNames_randomLetters(&seed, letters, 3);
    name[0] = L'~', name[1] = L'q', name[2] = L'r';
    for (int i = 0; i < 3; i++) name[3 + i] = (wchar_t)letters[i];
    name[SIBLING_NAME_UNITS] = 0;
    const HANDLE file = CreateFileW(sibling, request->access, request->shareMode, NULL,
                                    request->disposition, request->flags, NULL);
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
  const SystemCalls *calls;
};

// Sets or lifts the mark, and takes or gives back `unmarkedFile` so that it
// is held exactly while the file is unmarked. False when the system refuses,
// leaving the file as it was.
static bool NewFile_mark(NewFile *file, bool mark) {
  if (mark == file->marked) return true;
  if (!mark) AcquireSRWLockExclusive(&unmarkedFile);
  FILE_DISPOSITION_INFO disposition = DispositionRequest_make(mark);
  const bool done = file->calls->setInformation(file->handle, FileDispositionInfo, &disposition,
                                                sizeof disposition) != 0;
  if (done) file->marked = mark;
  if (file->marked) ReleaseSRWLockExclusive(&unmarkedFile);
  return done;
}

// FILE_DISPOSITION_INFO for FileDispositionInfo: DeleteFile, a BOOLEAN,
// TRUE to have the system delete the file when its last handle closes,
// FALSE to take that back.
FILE_DISPOSITION_INFO DispositionRequest_make(bool mark) {
  FILE_DISPOSITION_INFO request;
  request.DeleteFile = mark ? TRUE : FALSE;
  return request;
}

// FILE_RENAME_INFO for FileRenameInfo, as its documentation gives it:
// FileNameLength is "the size of FileName in bytes, not including the
// NUL-termination", and FileName is a NUL-terminated wide-character string
// (a full path here, which the system takes in the "\\?\" form too), so the
// block holds the name, its terminator and the structure's header.
// RootDirectory "should be set to NULL"; ReplaceIfExists TRUE replaces a
// file that has the name.
FILE_RENAME_INFO *RenameRequest_make(const wchar_t *target, size_t targetUnits, DWORD *size) {
  // At least the whole structure, as the system may check for a name of any
  // length.
  const size_t named = offsetof(FILE_RENAME_INFO, FileName) + (targetUnits + 1) * sizeof(WCHAR);
  const size_t bytes = named > sizeof(FILE_RENAME_INFO) ? named : sizeof(FILE_RENAME_INFO);
  FILE_RENAME_INFO *request = (FILE_RENAME_INFO *)calloc(1, bytes);
  if (request == NULL) return NULL;
  request->ReplaceIfExists = TRUE;
  request->RootDirectory = NULL;
  request->FileNameLength = (DWORD)(targetUnits * sizeof(WCHAR));
  memcpy(request->FileName, target, targetUnits * sizeof(WCHAR));
  request->FileName[targetUnits] = 0;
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
    } else if (file->calls->setInformation(file->handle, FileRenameInfo, request, requestSize)) {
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

// The flags with which SetSecurityInfo gives the new file the DACL of a
// descriptor whose control is `control`: DACL_SECURITY_INFORMATION, and
// PROTECTED_DACL_SECURITY_INFORMATION where the old DACL is protected from
// inheriting ACEs (SE_DACL_PROTECTED), UNPROTECTED_DACL_SECURITY_INFORMATION
// where it is not. Without either, SetSecurityInfo keeps the new file's own
// inheritance setting; with UNPROTECTED it takes the DACL's own ACEs and the
// folder's inheritable ones in place of those marked inherited, which in the
// same folder are the ones the old file inherited.
SECURITY_INFORMATION RightsRequest_daclFlags(SECURITY_DESCRIPTOR_CONTROL control) {
  return DACL_SECURITY_INFORMATION |
         ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                             : UNPROTECTED_DACL_SECURITY_INFORMATION);
}

const SystemCalls SystemCalls_system = {GetSecurityInfo, SetSecurityInfo,
                                        SetFileInformationByHandle};

// What the new file takes over from the old picture: its DACL and owner
// (from one descriptor, released with LocalFree), or nothing where there was
// no old picture. A symbolic link named so passes its own, not its
// target's: the link is replaced, not followed, and on Windows it has rights
// of its own (on Linux a link's mode means nothing, and there the new file
// has a plain create's).
struct OldRights {
  PSECURITY_DESCRIPTOR descriptor;  // NULL: the folder's inherited rights
  PACL dacl;                        // NULL in a descriptor that lets everyone in
  PSID owner;
  SECURITY_INFORMATION daclFlags;
};

// Reads the old picture's rights into *rights, through a handle that asks
// for READ_CONTROL alone (which GetSecurityInfo needs for the owner and the
// DACL) and shares everything, so that no other program is kept out. False
// where they cannot be read (the open or the read refused), with nothing
// held.
static bool OldRights_read(OldRights *rights, const wchar_t *target, const SystemCalls *calls) {
  *rights = OldRights();
  const HANDLE old =
      CreateFileW(target, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  NULL, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (old == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  PSECURITY_DESCRIPTOR descriptor = NULL;
  const DWORD error =
      calls->get(old, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                 &rights->owner, NULL, &rights->dacl, NULL, &descriptor);
  CloseHandle(old);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (error != ERROR_SUCCESS || descriptor == NULL ||
      !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    if (error == ERROR_SUCCESS) LocalFree(descriptor);
    *rights = OldRights();
    return false;
  }
  rights->descriptor = descriptor;
  rights->daclFlags = RightsRequest_daclFlags(control);
  return true;
}

// Whether two DACLs hold the same ACEs in the same order: the bytes after
// the ACL header up to AclBytesInUse (GetAclInformation), whatever room
// each block has beyond them (the header's AclSize). NULL, a DACL that lets
// everyone in, is only the same as itself.
static bool Acl_same(PACL a, PACL b) {
  if (a == NULL || b == NULL) return a == b;
  ACL_SIZE_INFORMATION sizeA, sizeB;
  if (!GetAclInformation(a, &sizeA, sizeof sizeA, AclSizeInformation) ||
      !GetAclInformation(b, &sizeB, sizeof sizeB, AclSizeInformation))
    return false;
  return sizeA.AclBytesInUse == sizeB.AclBytesInUse && sizeA.AceCount == sizeB.AceCount &&
         sizeA.AclBytesInUse >= sizeof(ACL) &&
         memcmp((const BYTE *)a + sizeof(ACL), (const BYTE *)b + sizeof(ACL),
                sizeA.AclBytesInUse - sizeof(ACL)) == 0;
}

// Whether the new file `file` holds the old picture's DACL already, read
// back through its handle (GENERIC_WRITE includes READ_CONTROL).
static bool OldRights_heldBy(const OldRights *rights, HANDLE file, const SystemCalls *calls) {
  PACL dacl = NULL;
  PSECURITY_DESCRIPTOR descriptor = NULL;
  if (calls->get(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl, NULL,
                 &descriptor) != ERROR_SUCCESS)
    return false;
  const bool same = descriptor != NULL && Acl_same(dacl, rights->dacl);
  LocalFree(descriptor);
  return same;
}

// Gives the new file the old picture's DACL, and its owner where the system
// lets this user give it (an owner of another user's needs a privilege that
// users do not hold): the owner is then this user, as of any file that this
// user makes, and the DACL is the old one all the same. A DACL that the system refuses is refused
// in turn, unless the new file holds the same one already, as on a file system that gives every
// file the same rights (Wine on FAT refuses any). False where the new file
// is left with another DACL.
static bool OldRights_give(const OldRights *rights, HANDLE file, const SystemCalls *calls) {
  if (rights->descriptor == NULL) return true;
  if (calls->set(file, SE_FILE_OBJECT, rights->daclFlags, NULL, NULL, rights->dacl, NULL) !=
          ERROR_SUCCESS &&
      !OldRights_heldBy(rights, file, calls))
    return false;
  if (rights->owner != NULL) {
    calls->set(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, rights->owner, NULL, NULL, NULL);
  }
  return true;
}

// Writes the blocks to a new file beside `target` and moves it over
// `target`, which `request` names, with `sibling` room for the new file's
// name. The new file has the old picture's rights before a byte is written.
static PlatformReplaceResult replaceWith(const wchar_t *target, size_t targetUnits,
                                         FILE_RENAME_INFO *request, DWORD requestSize,
                                         wchar_t *sibling, const PlatformBlock *blocks,
                                         size_t count, const SystemCalls *calls) {
  if (refusesReplacement(target)) return PLATFORM_REPLACE_OPEN_FAILED;
  OldRights rights;
  if (!OldRights_read(&rights, target, calls)) return PLATFORM_REPLACE_OPEN_FAILED;
  const CreateRequest create = CreateRequest_make(rights.descriptor != NULL);
  AcquireSRWLockExclusive(&unmarkedFile);
  NewFile file = {createSibling(target, targetUnits, sibling, &create), false, calls};
  if (file.handle == INVALID_HANDLE_VALUE) {
    ReleaseSRWLockExclusive(&unmarkedFile);
    LocalFree(rights.descriptor);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }
  NewFile_mark(&file, true);

  const bool given = OldRights_give(&rights, file.handle, calls);
  LocalFree(rights.descriptor);
  bool written = given;
  for (size_t i = 0; i < count && written; i++) {
    written = writeAll(file.handle, (const uint8_t *)blocks[i].bytes, blocks[i].length);
  }
  const bool moved = written && NewFile_move(&file, target, request, requestSize);
  PlatformReplaceResult result = !given     ? PLATFORM_REPLACE_OPEN_FAILED
                                 : !written ? PLATFORM_REPLACE_WRITE_FAILED
                                 : moved    ? PLATFORM_REPLACE_OK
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

PlatformReplaceResult ReplaceFile_write(const char *path, const PlatformBlock *blocks, size_t count,
                                        const SystemCalls *calls) {
  static bool handlerSet = false;
  if (!handlerSet) handlerSet = SetConsoleCtrlHandler(endOnConsoleEvent, TRUE) != 0;

  size_t targetUnits = 0;
  wchar_t *target = SystemPath_make(path, &targetUnits);
  DWORD requestSize = 0;
  FILE_RENAME_INFO *request =
      target == NULL ? NULL : RenameRequest_make(target, targetUnits, &requestSize);
  wchar_t *sibling = (wchar_t *)malloc((targetUnits + SIBLING_NAME_UNITS + 1) * sizeof *sibling);
  const PlatformReplaceResult result =
      request == NULL || sibling == NULL
          ? PLATFORM_REPLACE_OPEN_FAILED
          : replaceWith(target, targetUnits, request, requestSize, sibling, blocks, count, calls);
  free(target);
  free(request);
  free(sibling);
  return result;
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  return ReplaceFile_write(path, blocks, count, &SystemCalls_system);
}
