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

// The run itself (main.cpp), which the system's entry point starts with the
// program's arguments and whose result is the exit status. argv[1], if there
// is one, is the text to encode as the user typed it: on Linux main's own
// argument vector, the bytes of each argument; on Windows wmain's (in
// platform_win32.cpp), the arguments as the C runtime splits the command line
// (UTF-16), each in UTF-8, a surrogate that is not half of a pair becoming
// U+FFFD, or NULL where memory ran out for it; the ANSI code page plays no
// part.
int Qrbmp_run(int argc, char **argv);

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
};

// Makes the file at `path` (on Windows UTF-8, as Platform_executablePath
// gives, of any length) hold exactly the `count` blocks, one after the
// other. The bytes go to a new file in the same directory, which replaces
// `path` (a symlink there is replaced, not followed) only once it is fully
// written, and closed first where a close may still report a write error
// (not on Windows, which moves it while it is open, nor on the local Linux
// file systems, which report write errors at the write).
// On failure the new file is removed and `path` is as it was, but for a
// close that fails on Windows, which comes after the move: the new file is
// then in place and the result is PLATFORM_REPLACE_WRITE_FAILED. On Linux the
// new file takes the permission bits of a regular file that it replaces (and
// its owner and group where the user may give them; where the file system
// refuses the bits, the new file keeps its own unless they are more open
// than the old file's, which is then kept), a regular file that the user may
// not write is refused (PLATFORM_REPLACE_OPEN_FAILED) as a plain open would
// refuse it, a new file that replaces another is flushed to the disk first
// on a file system not known to keep it whole across a power cut otherwise
// (all but ext4, btrfs, tmpfs and ramfs), and SIGHUP, SIGINT, SIGQUIT, SIGPIPE or SIGTERM
// arriving meanwhile still ends the process, leaving no new file; signal
// actions and mask are as they were on return, but for SIGXFSZ, which stays
// ignored, so that a write past a file-size limit fails instead of ending
// the process. On Windows a read-only file or a folder at `path` is refused
// at once, and one that another program holds open after a second of tries.
PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count);

#endif
