// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Linux.
#include "platform_linux.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "platform.h"
#include "platform_names.h"

const char Platform_separator = '/';

// The executable's ELF header as loaded, which the linker names.
extern "C" const ElfW(Ehdr) __ehdr_start;

// The tables that relocation fills in (the GNU_RELRO segment: the GOT, the
// constructor and destructor lists, .data.rel.ro) are to be read-only once
// relocated: a dynamic loader makes them so, but a static PIE relocates
// itself, and musl's start code then leaves them writable. Done here, before
// main; where the loader did it already, this changes nothing. Only whole
// pages are protected: the segment's last partial page, shared with data
// that is written, stays writable, as a loader leaves it.
__attribute__((constructor)) static void protectRelocatedTables(void) {
  const unsigned char *header = (const unsigned char *)&__ehdr_start;
  const ElfW(Phdr) *segments = (const ElfW(Phdr) *)(header + __ehdr_start.e_phoff);
  const ElfW(Phdr) *relro = NULL;
  uintptr_t base = 0;
  bool loaded = false;
  for (size_t i = 0; i < __ehdr_start.e_phnum; i++) {
    if (segments[i].p_type == PT_LOAD && segments[i].p_offset == 0 && !loaded) {
      base = (uintptr_t)header - segments[i].p_vaddr;
      loaded = true;
    }
    if (segments[i].p_type == PT_GNU_RELRO) relro = &segments[i];
  }
  if (!loaded || relro == NULL) return;
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t start = (base + relro->p_vaddr) & ~(page - 1);
  const uintptr_t end = (base + relro->p_vaddr + relro->p_memsz) & ~(page - 1);
  if (end > start) mprotect((void *)start, end - start, PROT_READ);
}

char *ExecutableLink_read(ReadLink readLink) {
  // readlink neither terminates nor says whether it cut the path short, so
  // grow the buffer until the path fits with a byte to spare.
  for (size_t size = 256; size <= ((size_t)1 << 20); size *= 2) {
    char *path = (char *)malloc(size);
    if (path == NULL) return NULL;
    const ssize_t length = readLink(path, size);
    if (length > 0 && (size_t)length < size) {
      path[length] = '\0';
      return path;
    }
    free(path);
    if (length <= 0) return NULL;
  }
  return NULL;
}

static ssize_t readProcSelfExe(char *buffer, size_t size) {
  return readlink("/proc/self/exe", buffer, size);
}

// The target of /proc/self/exe, or NULL where it cannot be read (no /proc).
static char *procSelfExe(void) { return ExecutableLink_read(readProcSelfExe); }

char *Platform_executablePath(void) {
  char *path = procSelfExe();
  if (path != NULL) return path;
  // Without /proc (a bare chroot, a container that mounts none): the path
  // the program was started by, which the kernel leaves in the auxiliary
  // vector, made absolute against the current folder (still the one the run
  // started in) and resolved to the file itself, symbolic links and all, as
  // /proc/self/exe gives it. glibc and musl resolve it component by
  // component with readlink, needing no /proc themselves.
  const char *started = (const char *)getauxval(AT_EXECFN);
  if (started == NULL || started[0] == '\0') return NULL;
  return realpath(started, NULL);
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
  PlatformNames_randomLetters(seed, suffix, 6);
  suffix[6] = '\0';
  snprintf(siblingPath, siblingSize, "%s.%s", path, suffix);
}

static uint64_t siblingSeed(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return PlatformNames_seed(((uint64_t)getpid() << 32) ^ (uint64_t)now.tv_nsec ^
                            (uint64_t)now.tv_sec);
}

// What the new file takes over from the regular file that it replaces: its
// permission bits and, where the system lets this user give them, its owner
// and group. A new file where none was, or in place of a symlink, gets the
// permissions a plain create gives (0666 less the umask).
struct OldFile {
  bool present;  // anything at all is there, which the new file replaces
  bool regular;
  mode_t mode;
  uid_t owner;
  gid_t group;
};

// Reads what `path` holds into *old. Returns false when a regular file is
// there that this user may not write, which a plain open for writing would
// refuse (root may write it). Only EACCES counts as that refusal: where the
// check itself is refused (a filter that answers EPERM or ENOSYS for
// faccessat2), or the file is immutable or on a read-only file system, the
// steps that follow say so themselves.
static bool readOldFile(const char *path, OldFile *old) {
  struct stat status;
  memset(old, 0, sizeof *old);
  if (lstat(path, &status) != 0) return true;
  old->present = true;
  if (!S_ISREG(status.st_mode)) return true;
  old->regular = true;
  old->mode = status.st_mode & 0777;
  old->owner = status.st_uid;
  old->group = status.st_gid;
  return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 || errno != EACCES;
}

// The mode to create the new file with: while it is written, only the
// owner's part of the old file's bits, and the right to write, so that no
// one else may open a named new file before keepOldFile has given it the old
// group and bits, and no file system that checks each write (NFS) refuses
// the writes to a file that the old one's bits make read-only.
static mode_t createMode(const OldFile *old) {
  return old->regular ? (old->mode & 0700) | 0200 : 0666;
}

// Gives the new file `fd` the old file's owner and group where the system
// lets this user do so (root: both; the owner: a group of theirs), and its
// permission bits, each only where the new file lacks it. A file system may
// refuse the bits although the user may write the file (FAT through FUSE
// answers ENOSYS; exFAT through FUSE, mounted by root, shows every file as
// root's and answers EPERM): the new file is then kept as it is unless it
// would let in someone whom the old one kept out. Returns false when it
// would, or when the new file cannot be read back.
static bool keepOldFile(int fd, const OldFile *old) {
  if (!old->regular) return true;
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if ((status.st_uid != old->owner || status.st_gid != old->group) &&
      fchown(fd, old->owner, old->group) != 0 && fchown(fd, (uid_t)-1, old->group) != 0) {
    // Neither is allowed: the new file stays this user's, in their group.
  }
  const mode_t mode = status.st_mode & 0777;
  if (mode == old->mode || fchmod(fd, old->mode) == 0) return true;
  return (mode & ~old->mode) == 0;
}

// Opens an unnamed new file in the folder of `path`, created with `mode` less
// the umask; `folder` is room for a copy of `path`. Returns the descriptor,
// or -1 with errno set.
static int openUnnamed(const char *path, mode_t mode, char *folder) {
  const char *slash = strrchr(path, '/');
  if (slash == NULL) {
    strcpy(folder, ".");
  } else {
    const size_t length = slash == path ? 1 : (size_t)(slash - path);
    memcpy(folder, path, length);
    folder[length] = '\0';
  }
  return open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Whether a failed open of an unnamed file means only that they are not
// offered here: EOPNOTSUPP from a file system without them, EISDIR from a
// kernel older than 3.11, EINVAL or ENOSYS from a layer that refuses the flag.
static bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Whether a failed link of the unnamed file means only that this step is
// refused here, so that a named new file may still work: EPERM or EACCES
// from a security profile or a filter, ENOENT where /proc is not mounted,
// ENOSYS from a filter that knows no linkat.
static bool linkRefused(int error) {
  return error == EPERM || error == EACCES || error == ENOENT || error == ENOSYS;
}

// Creates a new file named `path` and a unique suffix, with `mode` less the
// umask, never opening an existing file or following a symlink. Returns the
// descriptor, or -1.
static int createSibling(const char *path, mode_t mode, char *siblingPath, size_t siblingSize) {
  uint64_t seed = siblingSeed();
  for (int attempt = 0; attempt < 100; attempt++) {
    nextSiblingPath(&seed, path, siblingPath, siblingSize);
    const int fd = open(siblingPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed file `fd` the name of `path` and a unique suffix, through
// its entry in /proc: linking the descriptor itself (AT_EMPTY_PATH) needs a
// privilege (CAP_DAC_READ_SEARCH) on many kernels. Returns false with errno
// set.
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

// The type of the file system that holds `fd` (its magic number, as
// linux/magic.h names them), or 0 where it cannot be told.
static unsigned long fileSystemType(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return 0;
  return (unsigned long)system.f_type;
}

// Whether closing a file on the file system of type `type` may report a
// write error that its writes did not: true on FUSE (which offers unnamed
// files since Linux 6.1), where the server may report it when the file is
// flushed at the close, and on any file system not known to report write
// errors at the write.
static bool closeMayReportWriteErrors(unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // and ext2, ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return false;
    default:
      return true;
  }
}

// Whether the file system of type `type` is known to keep a file that is
// renamed over another whole across a power cut, without a flush: ext4, which
// writes out such a file before the rename's journal entry (its default
// auto_da_alloc; a mount with noauto_da_alloc looks the same from here),
// btrfs, which does the same always, and those that keep nothing across a
// power cut. Elsewhere (XFS, for one) the rename may reach the disk before
// the file's bytes, and the old file is then lost for an empty one.
static bool keepsRenamedFilesWhole(unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // and ext2, ext3
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Makes sure that the new file `fd`, fully written, reaches the disk before
// it is renamed over the old file `old`, where its file system (of type
// `type`) would not see to it. Nothing is flushed for a fresh file: a power
// cut can lose no earlier picture then. Returns false when the flush reports
// an error.
static bool flushBeforeReplacing(int fd, unsigned long type, const OldFile *old) {
  if (!old->present || keepsRenamedFilesWhole(type)) return true;
  return fsync(fd) == 0;
}

// Writes the blocks to the unnamed file `fd`, names it beside `path` and
// renames it over `path`, then closes it. A process killed between the link
// and the rename, two system calls, leaves the whole new file under its
// name; the close comes after the rename so as not to lie between them.
// That hides no error: these local file systems report a failed write
// (ENOSPC, EDQUOT, EFBIG) at the write, and their close only drops the
// descriptor (a later write-back error shows at an fsync, never at a close);
// elsewhere (closeMayReportWriteErrors) the close comes first. Where the
// file system needs it (flushBeforeReplacing), the file is flushed before it
// is named, while a signal may still end the run and leave nothing.
// The signals are blocked from the link to the rename, so that none can stop
// the run with the file named and not in place. Sets *refused when the link
// alone failed as linkRefused says; nothing is left then.
static PlatformReplaceResult replaceThroughUnnamedFile(int fd, const OldFile *old, const char *path,
                                                       char *siblingPath, size_t siblingSize,
                                                       const PlatformBlock *blocks, size_t count,
                                                       bool *refused) {
  *refused = false;
  if (!writeBlocks(fd, blocks, count)) {
    close(fd);
    return PLATFORM_REPLACE_WRITE_FAILED;
  }
  if (!keepOldFile(fd, old)) {
    close(fd);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }
  const unsigned long type = fileSystemType(fd);
  if (!flushBeforeReplacing(fd, type, old)) {
    close(fd);
    return PLATFORM_REPLACE_WRITE_FAILED;
  }
  const bool closeFirst = closeMayReportWriteErrors(type);

  sigset_t previousMask;
  blockSignals(&previousMask);
  PlatformReplaceResult result = PLATFORM_REPLACE_OK;
  if (!linkSibling(fd, path, siblingPath, siblingSize)) {
    *refused = linkRefused(errno);
    result = PLATFORM_REPLACE_OPEN_FAILED;
  } else {
    if (closeFirst) {
      if (close(fd) != 0) result = PLATFORM_REPLACE_WRITE_FAILED;
      fd = -1;
    }
    if (result == PLATFORM_REPLACE_OK && rename(siblingPath, path) != 0)
      result = PLATFORM_REPLACE_OPEN_FAILED;
    if (result != PLATFORM_REPLACE_OK) unlink(siblingPath);
  }
  if (fd >= 0) close(fd);
  unblockSignals(&previousMask);
  return result;
}

// Where there are no unnamed files, or the unnamed one cannot be named: a
// named sibling from the start, which a signal handler removes if a signal
// stops the run before the rename. Here the close comes before the rename,
// since on the file systems that lead here (NFS, FUSE) a write error may
// show only at the close.
static PlatformReplaceResult replaceThroughNamedSibling(const OldFile *old, const char *path,
                                                        char *siblingPath, size_t siblingSize,
                                                        const PlatformBlock *blocks, size_t count) {
  catchSignals();
  sigset_t previousMask;
  blockSignals(&previousMask);
  const int fd = createSibling(path, createMode(old), siblingPath, siblingSize);
  if (fd >= 0) strayPath = siblingPath;
  unblockSignals(&previousMask);

  PlatformReplaceResult result = PLATFORM_REPLACE_OK;
  if (fd < 0) {
    result = PLATFORM_REPLACE_OPEN_FAILED;
  } else {
    if (!writeBlocks(fd, blocks, count))
      result = PLATFORM_REPLACE_WRITE_FAILED;
    else if (!keepOldFile(fd, old))
      result = PLATFORM_REPLACE_OPEN_FAILED;
    else if (old->present && !flushBeforeReplacing(fd, fileSystemType(fd), old))
      result = PLATFORM_REPLACE_WRITE_FAILED;
    blockSignals(&previousMask);
    if (close(fd) != 0 && result == PLATFORM_REPLACE_OK) result = PLATFORM_REPLACE_WRITE_FAILED;
    if (result == PLATFORM_REPLACE_OK && rename(siblingPath, path) != 0)
      result = PLATFORM_REPLACE_OPEN_FAILED;
    if (result != PLATFORM_REPLACE_OK) unlink(siblingPath);
    strayPath = NULL;
    unblockSignals(&previousMask);
  }
  restoreSignalActions();
  return result;
}

PlatformReplaceResult Platform_replaceFile(const char *path, const PlatformBlock *blocks,
                                           size_t count) {
  // Past a file-size limit a write should fail, not kill the process and
  // leave the new file behind. The signal stays ignored from here to the
  // end of the run, which writes no other file.
  signal(SIGXFSZ, SIG_IGN);

  OldFile old;
  if (!readOldFile(path, &old)) return PLATFORM_REPLACE_OPEN_FAILED;
  const size_t siblingSize = strlen(path) + 8;
  char *siblingPath = (char *)malloc(siblingSize);
  if (siblingPath == NULL) return PLATFORM_REPLACE_OPEN_FAILED;
  // An unnamed file vanishes by itself if the process dies, so until it is
  // named a signal may end the run with its default action. Where it cannot
  // be had, or not named, the blocks are still in memory and go to a named
  // file instead.
  PlatformReplaceResult result = PLATFORM_REPLACE_OPEN_FAILED;
  bool fallBack = false;
  const int fd = openUnnamed(path, createMode(&old), siblingPath);
  if (fd >= 0)
    result = replaceThroughUnnamedFile(fd, &old, path, siblingPath, siblingSize, blocks, count,
                                       &fallBack);
  else
    fallBack = unnamedUnsupported(errno);
  if (fallBack)
    result = replaceThroughNamedSibling(&old, path, siblingPath, siblingSize, blocks, count);
  free(siblingPath);
  return result;
}
