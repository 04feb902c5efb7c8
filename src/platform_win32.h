// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The steps of the Windows platform layer (platform_win32.cpp) that turn
// what the system gives into what the tool holds and back: the executable's
// path and the form of a path that the W calls take at any length (the
// arguments are converted by its wmain); and the requests that the replace
// hands the system, built apart from the calls so that the unit tests can
// read them as Windows does (Wine lets through much that Windows refuses).
// Included by platform_win32.cpp and its unit tests only.
//
// Ownership: every block returned here is the caller's, released as each
// function says; arguments are only read.
#ifndef QRBMP_PLATFORM_WIN32_H
#define QRBMP_PLATFORM_WIN32_H

#include <stddef.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include "platform.h"

// The entry point of a program linked with -municode, which the C runtime
// starts with the arguments in UTF-16 (see Qrbmp_run in main.h).
extern "C" int wmain(int argc, wchar_t **argv);

// How the system reports the running executable's path, as
// GetModuleFileNameW(NULL, buffer, size) does: the length in code units
// without the terminator when the path fits in `size` units with one to
// spare; `size` when it does not (the buffer then holds it cut short), or 0
// when the system cannot tell.
typedef DWORD (*ModuleFileName)(wchar_t *buffer, DWORD size);

// The path that `moduleFileName` reports, asked with a buffer that grows
// from MAX_PATH units until the path fits, up to the longest path that
// Windows has (32768 units with the terminator): UTF-8, or WTF-8 where a
// name holds a lone surrogate, as a heap string released with free(); or
// NULL when the system cannot tell, the path does not fit even in the
// longest buffer, or memory runs out.
char *ExecutablePath_read(ModuleFileName moduleFileName);

// The UTF-16 form of `path` (UTF-8 or WTF-8) that the W calls take at any
// length, in *length code units and a terminator: "\\?\" before a full drive
// path ("C:\..."), "\\?\UNC\" in place of the "\\" of a share; a path in the
// "\\?\" or "\\.\" form already, or any other (relative, "C:name", "\name"
// from the current drive's root, forward slashes), as it stands, since that
// form takes none of these. A heap block released with free(), or NULL when
// memory runs out or `path` is neither UTF-8 nor WTF-8.
wchar_t *SystemPath_make(const char *path, size_t *length);

// How the new file is created: CreateFileW's dwDesiredAccess,
// dwShareMode, dwCreationDisposition and dwFlagsAndAttributes, with the
// rights to give it the old picture's DACL and owner when `givesRights`.
struct CreateRequest {
  DWORD access;
  DWORD shareMode;
  DWORD disposition;
  DWORD flags;
};
CreateRequest CreateRequest_make(bool givesRights);

// The request that sets (`mark`) or lifts the new file's delete mark,
// for SetFileInformationByHandle with FileDispositionInfo.
FILE_DISPOSITION_INFO DispositionRequest_make(bool mark);

// The request that renames an open file to `target` (`targetUnits` long
// and terminated), replacing a file there, for SetFileInformationByHandle
// with FileRenameInfo, in *size bytes: a heap block released with free(),
// or NULL when memory runs out.
FILE_RENAME_INFO *RenameRequest_make(const wchar_t *target, size_t targetUnits, DWORD *size);

// The SECURITY_INFORMATION with which the new file is given the DACL of a
// descriptor whose control bits are `control`, keeping whether it inherits
// from the folder.
SECURITY_INFORMATION RightsRequest_daclFlags(SECURITY_DESCRIPTOR_CONTROL control);

// The calls through which the replace reads the old picture's rights and
// gives them to the new file, and sets the new file's delete mark and
// renames it, as GetSecurityInfo, SetSecurityInfo (aclapi.h) and
// SetFileInformationByHandle take them: a descriptor from `get` is
// released with LocalFree.
struct SystemCalls {
  DWORD(WINAPI *get)
  (HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID *, PSID *, PACL *, PACL *,
   PSECURITY_DESCRIPTOR *);
  DWORD(WINAPI *set)(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL, PACL);
  BOOL(WINAPI *setInformation)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
};

// The system's own.
extern const SystemCalls SystemCalls_system;

// Platform_replaceFile through `calls`:
// where an old picture's descriptor cannot be read or its DACL cannot be
// given, nothing is written and the old picture stays
// (PLATFORM_REPLACE_OPEN_FAILED).
PlatformReplaceResult ReplaceFile_write(const char *path, const PlatformBlock *blocks, size_t count,
                                        const SystemCalls *calls);

#endif
