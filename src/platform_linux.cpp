// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Linux.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "output_path.h"
#include "platform.h"

const char Platform_separator = '/';

PlatformTextResult Platform_text(int argc, char **argv, char **text) {
  *text = NULL;
  if (argc < 2) return PLATFORM_TEXT_MISSING;
  *text = strdup(argv[1]);
  return *text == NULL ? PLATFORM_TEXT_NO_MEMORY : PLATFORM_TEXT_OK;
}

char *Platform_executablePath(void) {
  // readlink neither terminates nor says whether it cut the path short, so
  // grow the buffer until the path fits with a byte to spare.
  for (size_t size = 256; size <= ((size_t)1 << 20); size *= 2) {
    char *path = (char *)malloc(size);
    if (path == NULL) return NULL;
    const ssize_t length = readlink("/proc/self/exe", path, size);
    if (length > 0 && (size_t)length < size) {
      path[length] = '\0';
      return path;
    }
    free(path);
    if (length <= 0) return NULL;
  }
  return NULL;
}

// Under AddressSanitizer the block comes from malloc, which it watches byte
// by byte; a mapping of whole pages would hide an overrun into its last page.
#if defined(__SANITIZE_ADDRESS__)
#define PLATFORM_CHECKED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATFORM_CHECKED_HEAP 1
#endif
#endif

#ifndef PLATFORM_CHECKED_HEAP
// Below this size a block gets no page of that size, and mapping it costs
// more than taking it from the heap.
static const size_t largePageBytes = (size_t)2 << 20;
#endif

void *Platform_allocate(size_t size) {
  if (size == 0) return NULL;
#ifndef PLATFORM_CHECKED_HEAP
  if (size >= largePageBytes) {
    void *block = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return NULL;
    // Large pages where the system hands them out on request: a few faults
    // of 2 MiB instead of one fault for every 4 KiB. Where it does not, the
    // call fails and changes nothing.
    madvise(block, size, MADV_HUGEPAGE);
    return block;
  }
#endif
  return malloc(size);
}

void Platform_release(void *block, size_t size) {
#ifndef PLATFORM_CHECKED_HEAP
  if (block != NULL && size >= largePageBytes) {
    munmap(block, size);
    return;
  }
#endif
  (void)size;
  free(block);
}

// Writes the blocks one after the other with as few calls as the system
// takes, resuming after a short write.
static bool writeBlocks(int fd, const PlatformBlock *blocks, size_t count) {
  size_t next = 0, offset = 0;  // the first byte not yet written
  for (;;) {
    while (next < count && offset == blocks[next].length) {
      next++;
      offset = 0;
    }
    if (next == count) return true;
    struct iovec parts[16];
    int used = 0;
    for (size_t i = next; i < count && used < 16; i++) {
      const size_t skip = i == next ? offset : 0;
      parts[used].iov_base = (uint8_t *)blocks[i].bytes + skip;
      parts[used].iov_len = blocks[i].length - skip;
      used++;
    }
    const ssize_t written = writev(fd, parts, used);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    size_t left = (size_t)written;
    while (left > 0 && left >= blocks[next].length - offset) {
      left -= blocks[next].length - offset;
      next++;
      offset = 0;
    }
    offset += left;
  }
}

// The signals that end a run by default and can be caught. While a named new
// file exists and is not yet in place, they are either blocked or caught by
// a handler that removes the file before the run ends by the signal, as the
// user asked.
static const int cleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
static const size_t cleanupSignalCount = sizeof cleanupSignals / sizeof cleanupSignals[0];
static struct sigaction previousActions[cleanupSignalCount];

// The new file's name while it has one and is not yet in place, or NULL.
// Changed only with the signals above blocked, so that the handler never
// finds a file that it does not know of.
static const char *volatile strayPath = NULL;

static void cleanupSignalSet(sigset_t *set) {
  sigemptyset(set);
  for (size_t i = 0; i < cleanupSignalCount; i++) sigaddset(set, cleanupSignals[i]);
}

static void restoreSignalActions(void) {
  for (size_t i = 0; i < cleanupSignalCount; i++)
    sigaction(cleanupSignals[i], &previousActions[i], NULL);
}

// Only async-signal-safe calls: the signal stays blocked until the handler
// returns, and then ends the process with the action it had before.
static void removeStrayAndRaise(int signalNumber) {
  if (strayPath != NULL) unlink(strayPath);
  restoreSignalActions();
  raise(signalNumber);
}

// Installs the handler for each of the signals, except one that is ignored
// (as under nohup), which stays ignored.
static void catchSignals(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = removeStrayAndRaise;
  cleanupSignalSet(&action.sa_mask);
  for (size_t i = 0; i < cleanupSignalCount; i++) {
    sigaction(cleanupSignals[i], NULL, &previousActions[i]);
    const bool ignored =
        !(previousActions[i].sa_flags & SA_SIGINFO) && previousActions[i].sa_handler == SIG_IGN;
    if (!ignored) sigaction(cleanupSignals[i], &action, NULL);
  }
}

static void blockSignals(sigset_t *previousMask) {
  sigset_t set;
  cleanupSignalSet(&set);
  sigprocmask(SIG_BLOCK, &set, previousMask);
}

static void unblockSignals(const sigset_t *previousMask) {
  sigprocmask(SIG_SETMASK, previousMask, NULL);
}

// Puts `path`, a dot and a random suffix of six letters and digits into
// `siblingPath`, a new suffix at each call with the same `seed`.
static void nextSiblingPath(uint64_t *seed, const char *path, char *siblingPath,
                            size_t siblingSize) {
  char suffix[7];
  OutputPath_randomLetters(seed, suffix, 6);
  suffix[6] = '\0';
  snprintf(siblingPath, siblingSize, "%s.%s", path, suffix);
}

static uint64_t siblingSeed(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return ((uint64_t)getpid() << 32) ^ (uint64_t)now.tv_nsec ^ (uint64_t)now.tv_sec;
}

// Opens an unnamed new file in the folder of `path`, with the permissions a
// plain create gives (0666 less the umask); `folder` is room for a copy of
// `path`. Returns the descriptor, or -1 with errno set.
static int openUnnamed(const char *path, char *folder) {
  const char *slash = strrchr(path, '/');
  if (slash == NULL) {
    strcpy(folder, ".");
  } else {
    const size_t length = slash == path ? 1 : (size_t)(slash - path);
    memcpy(folder, path, length);
    folder[length] = '\0';
  }
  return open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Whether a failed open of an unnamed file means only that they are not
// offered here: EOPNOTSUPP from a file system without them, EISDIR from a
// kernel older than 3.11, EINVAL or ENOSYS from a layer that refuses the flag.
static bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Creates a new file named `path` and a unique suffix, as a plain create
// would (mode 0666 less the umask), never opening an existing file or
// following a symlink. Returns the descriptor, or -1.
static int createSibling(const char *path, char *siblingPath, size_t siblingSize) {
  uint64_t seed = siblingSeed();
  for (int attempt = 0; attempt < 100; attempt++) {
    nextSiblingPath(&seed, path, siblingPath, siblingSize);
    const int fd = open(siblingPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed file `fd` the name of `path` and a unique suffix, through
// its entry in /proc: linking the descriptor itself (AT_EMPTY_PATH) needs a
// privilege (CAP_DAC_READ_SEARCH) on many kernels.
static bool linkSibling(int fd, const char *path, char *siblingPath, size_t siblingSize) {
  char fdPath[32];
  snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
  uint64_t seed = siblingSeed();
  for (int attempt = 0; attempt < 100; attempt++) {
    nextSiblingPath(&seed, path, siblingPath, siblingSize);
    if (linkat(AT_FDCWD, fdPath, AT_FDCWD, siblingPath, AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Writes the blocks to the new file `fd`, gives it a name beside `path` if
// it has none yet, closes it and renames it over `path`; on failure the named
// file is removed. The signals are blocked from the naming to the end, so
// that none can stop the run with the file named and not in place.
static PlatformReplaceResult finishFile(int fd, const char *path, char *siblingPath,
                                        size_t siblingSize, const PlatformBlock *blocks,
                                        size_t count) {
  const bool written = writeBlocks(fd, blocks, count);

  sigset_t previousMask;
  blockSignals(&previousMask);
  PlatformReplaceResult result = PLATFORM_REPLACE_OK;
  if (!written) {
    result = PLATFORM_REPLACE_WRITE_FAILED;
  } else if (strayPath == NULL) {
    if (linkSibling(fd, path, siblingPath, siblingSize))
      strayPath = siblingPath;
    else
      result = PLATFORM_REPLACE_OPEN_FAILED;
  }
  if (close(fd) != 0 && result == PLATFORM_REPLACE_OK) result = PLATFORM_REPLACE_WRITE_FAILED;
  if (result == PLATFORM_REPLACE_OK && rename(siblingPath, path) != 0)
    result = PLATFORM_REPLACE_OPEN_FAILED;
  if (result != PLATFORM_REPLACE_OK && strayPath != NULL) unlink(siblingPath);
  strayPath = NULL;
  unblockSignals(&previousMask);
  return result;
}

// Where the file system has no unnamed files: a named sibling from the
// start, which a signal handler removes if a signal stops the run before
// the rename.
static PlatformReplaceResult replaceThroughNamedSibling(const char *path, char *siblingPath,
                                                        size_t siblingSize,
                                                        const PlatformBlock *blocks, size_t count) {
  catchSignals();
  sigset_t previousMask;
  blockSignals(&previousMask);
  const int fd = createSibling(path, siblingPath, siblingSize);
  if (fd >= 0) strayPath = siblingPath;
  unblockSignals(&previousMask);
  const PlatformReplaceResult result =
      fd < 0 ? PLATFORM_REPLACE_OPEN_FAILED
             : finishFile(fd, path, siblingPath, siblingSize, blocks, count);
  restoreSignalActions();
  return result;
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  // Past a file-size limit a write should fail, not kill the process and
  // leave the new file behind. The signal stays ignored from here to the
  // end of the run, which writes no other file.
  signal(SIGXFSZ, SIG_IGN);

  const size_t siblingSize = strlen(path) + 8;
  char *siblingPath = (char *)malloc(siblingSize);
  if (siblingPath == NULL) return PLATFORM_REPLACE_OPEN_FAILED;
  // An unnamed file vanishes by itself if the process dies, so until it is
  // named a signal may end the run with its default action.
  PlatformReplaceResult result = PLATFORM_REPLACE_OPEN_FAILED;
  const int fd = openUnnamed(path, siblingPath);
  if (fd >= 0)
    result = finishFile(fd, path, siblingPath, siblingSize, blocks, count);
  else if (unnamedUnsupported(errno))
    result = replaceThroughNamedSibling(path, siblingPath, siblingSize, blocks, count);
  free(siblingPath);
  return result;
}
