// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What differs between operating systems, behind plain functions. Each
// system has one source file implementing all of this (platform_linux.cpp,
// platform_win32.cpp), chosen by the build.
#ifndef QRBMP_PLATFORM_H
#define QRBMP_PLATFORM_H

#include <stddef.h>

// The separator between directory names in the system's paths.
extern const char Platform_separator;

// The full path of the running executable, as the system reports it, as a
// heap string that the caller releases with free(), or NULL when the system
// cannot give it whole. On Linux it comes from /proc/self/exe, or where that
// cannot be read from the path the program was started by, made absolute
// against the current folder and with every symbolic link resolved; called
// first thing in main, before anything changes the current folder. On
// Windows it is UTF-8 (WTF-8 where a name holds a lone surrogate), of any
// length the system allows.
char *Platform_executablePath(void);

// A block of `size` writable bytes (contents unspecified), or NULL when
// `size` is 0 or the memory cannot be had; meant for one large buffer that is
// filled once. Where the system allows it a block of 2 MiB or more is mapped
// in large pages, so that filling it costs a few page faults rather than one
// every 4 KiB; a smaller one comes from the heap.
// Released with Platform_release and the same size.
void *Platform_allocate(size_t size);

// Releases a block from Platform_allocate; harmless on NULL.
void Platform_release(void *block, size_t size);

struct PlatformBlock {
  const void *bytes;
  size_t length;
};

enum PlatformReplaceResult {
  PLATFORM_REPLACE_OK = 0,
  PLATFORM_REPLACE_OPEN_FAILED,   // no new file could be made, or it could not be put in place
  PLATFORM_REPLACE_WRITE_FAILED,  // writing or closing the new file failed
  PLATFORM_REPLACE_NO_MEMORY,     // memory ran out before a new file was made
};

// Makes the file at `path` (on Windows UTF-8, as Platform_executablePath
// gives, of any length) hold exactly the `count` blocks, one after the
// other, through a new file in the same directory that replaces `path` only
// once it is fully written. docs/replace.md gives the contract: each
// system's states, what a signal, a kill or a power cut leaves in each, what
// the new file keeps of the old one and what is refused.
PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count);

#endif
