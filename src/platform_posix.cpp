// Linux and other POSIX systems.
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

#include "platform.h"

const char Platform_separator = '/';
const size_t Platform_pathLimit = 0;

// Linux paths are bytes; UTF-8 and the other encodings in use there never
// put a '/' inside a character.
const unsigned char *Platform_leadBytes(void) { return NULL; }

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

// Creates a new file named `path` and a unique suffix, as a plain create
// would (mode 0666 less the umask), never opening an existing file or
// following a symlink. Returns the descriptor, or -1.
static int createSibling(const char *path, char *siblingPath, size_t siblingSize) {
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz234567";
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = ((uint64_t)getpid() << 32) ^ (uint64_t)now.tv_nsec ^ (uint64_t)now.tv_sec;

  for (int attempt = 0; attempt < 100; attempt++) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    char suffix[7];
    for (int i = 0; i < 6; i++) suffix[i] = digits[(seed >> (59 - 5 * i)) & 31];
    suffix[6] = '\0';
    snprintf(siblingPath, siblingSize, "%s.%s", path, suffix);
    const int fd = open(siblingPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  // Past a file-size limit a write should fail, not kill the process and
  // leave the new file behind.
  signal(SIGXFSZ, SIG_IGN);

  const size_t siblingSize = strlen(path) + 8;
  char *siblingPath = (char *)malloc(siblingSize);
  if (siblingPath == NULL) return PLATFORM_REPLACE_OPEN_FAILED;
  const int fd = createSibling(path, siblingPath, siblingSize);
  if (fd < 0) {
    free(siblingPath);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }

  const bool written = writeBlocks(fd, blocks, count);
  const bool closed = close(fd) == 0;

  PlatformReplaceResult result = PLATFORM_REPLACE_OK;
  if (!written || !closed) {
    result = PLATFORM_REPLACE_WRITE_FAILED;
  } else if (rename(siblingPath, path) != 0) {
    result = PLATFORM_REPLACE_OPEN_FAILED;
  }
  if (result != PLATFORM_REPLACE_OK) unlink(siblingPath);
  free(siblingPath);
  return result;
}
