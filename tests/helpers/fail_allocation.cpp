// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// A library to preload (LD_PRELOAD) into a dynamically linked program on
// glibc: the program's requests for memory through malloc, calloc and
// realloc are counted from when it is loaded, and the one
// that QRBMP_FAILING_ALLOCATION names (counted from 1; 0 or unset: none) fails
// as when memory runs out, with ENOMEM. With QRBMP_ALLOCATION_COUNT=FILE
// the count is written to FILE at exit, so that a test knows how many there
// are to fail in turn. What the preloaded library does itself (reading its
// settings, writing the count) asks for no memory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);

static unsigned long requests = 0;
static unsigned long failing = 0;
static bool counting = false;

__attribute__((constructor)) static void readSettings(void) {
  const char *which = getenv("QRBMP_FAILING_ALLOCATION");
  failing = which != NULL ? strtoul(which, NULL, 10) : 0;
  counting = true;
}

__attribute__((destructor)) static void writeCount(void) {
  const char *file = getenv("QRBMP_ALLOCATION_COUNT");
  if (file == NULL) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%lu\n", requests);
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (write(fd, text, (size_t)length) != length) {
    // The test that reads the count finds it short and says so.
  }
  close(fd);
}

// Whether this request is the one to fail.
static bool failsNow(void) {
  if (!counting) return false;
  return ++requests == failing;
}

extern "C" void *malloc(size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

extern "C" void *realloc(void *block, size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(block, size);
}
