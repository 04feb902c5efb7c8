// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The step of the Linux platform layer (platform_linux.cpp) that reads the
// executable's path from its link in /proc, apart from the system call, so
// that its unit tests can give it a path of any length. Included by
// platform_linux.cpp and its unit tests only.
//
// Ownership: the string returned is the caller's, released with free().
#ifndef QRBMP_PLATFORM_LINUX_H
#define QRBMP_PLATFORM_LINUX_H

#include <stddef.h>
#include <sys/types.h>

// How the system reports the link's target, as readlink("/proc/self/exe",
// buffer, size) does: the bytes put in `buffer`, with no terminator, at
// most `size` of them, so that a target of `size` bytes or more comes back
// cut to `size`; -1 where it cannot be read.
typedef ssize_t (*ReadLink)(char *buffer, size_t size);

// The target that `readLink` reports, asked with a buffer of 256 bytes that
// doubles until the target fits with a byte to spare, up to 1 MiB: a heap
// string, or NULL where it cannot be read, is empty, does not fit even the
// largest buffer, or memory runs out.
char *ExecutableLink_read(ReadLink readLink);

#endif
