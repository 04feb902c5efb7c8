// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// Linux.
#include "platform_linux.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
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
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

// A POSIX access ACL as the extended attribute system.posix_acl_access holds
// it (the kernel's linux/posix_acl_xattr.h): a 4-byte version, 2, then for
// each entry a 2-byte tag, 2-byte permissions and a 4-byte id, little-endian,
// sorted by tag and then id. The tool reads and writes the attribute itself,
// so as to need no library for it.
static const char aclAttribute[] = "system.posix_acl_access";
static const uint32_t aclVersion = 2;
static const size_t aclHeaderBytes = 4;
static const size_t aclEntryBytes = 8;
static const uint32_t aclNoId = (uint32_t)-1;
enum {
  aclUserObj = 0x01,   // the owner
  aclUser = 0x02,      // a named user
  aclGroupObj = 0x04,  // the owning group
  aclGroup = 0x08,     // a named group
  aclMask = 0x10,      // the most that named entries and the owning group get
  aclOther = 0x20,
};

struct AclEntry {
  unsigned tag;
  unsigned perms;  // 4 read, 2 write, 1 execute
  uint32_t id;     // the user or group of a named entry, else aclNoId
};

// An ACL's entries, on the heap, with room for those that Acl_new was asked
// to leave. A file without an ACL has the three its mode bits make.
struct Acl {
  AclEntry *entries;
  size_t count;
};

// What the new file takes over from the regular file that it replaces: its
// permission bits, its access ACL, and, where the system lets this user give
// them, its owner and group (keepOldFile). A new file where none was, or in
// place of a symlink, gets the permissions a plain create gives (0666 less
// the umask, or the folder's default ACL).
struct OldFile {
  bool present;  // anything at all is there, which the new file replaces
  bool regular;
  mode_t mode;
  uid_t owner;
  gid_t group;
  uint8_t *acl;  // its access ACL's attribute, on the heap, or NULL: none
  size_t aclBytes;
};

static void OldFile_free(OldFile *old) {
  free(old->acl);
  old->acl = NULL;
}

static unsigned get16(const uint8_t *p) { return (unsigned)p[0] | (unsigned)p[1] << 8; }

static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void put16(uint8_t *p, unsigned value) {
  p[0] = (uint8_t)value;
  p[1] = (uint8_t)(value >> 8);
}

static void put32(uint8_t *p, uint32_t value) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(value >> (8 * i));
}

static void Acl_free(Acl *acl) {
  free(acl->entries);
  acl->entries = NULL;
  acl->count = 0;
}

// Adds an entry; the room for it was taken when the ACL was made.
static void Acl_add(Acl *acl, unsigned tag, unsigned perms, uint32_t id) {
  AclEntry *entry = &acl->entries[acl->count++];
  entry->tag = tag;
  entry->perms = perms & 7;
  entry->id = id;
}

// The ACL of the attribute `bytes`, with room for `spare` entries more, or of
// the bits `mode` where `bytes` is NULL. Returns false when the attribute is
// not a valid one (its owner, owning group and others each once, known tags
// only), or without memory.
static bool Acl_new(Acl *acl, const uint8_t *bytes, size_t length, mode_t mode, size_t spare) {
  if (bytes != NULL && (length < aclHeaderBytes || (length - aclHeaderBytes) % aclEntryBytes != 0))
    return false;
  const size_t count = bytes != NULL ? (length - aclHeaderBytes) / aclEntryBytes : 3;
  acl->entries = (AclEntry *)malloc((count + spare) * sizeof *acl->entries);
  acl->count = 0;
  if (acl->entries == NULL) return false;
  if (bytes == NULL) {
    Acl_add(acl, aclUserObj, (unsigned)mode >> 6, aclNoId);
    Acl_add(acl, aclGroupObj, (unsigned)mode >> 3, aclNoId);
    Acl_add(acl, aclOther, (unsigned)mode, aclNoId);
    return true;
  }
  // Whatever is amiss, gathered bit by bit: another version, a tag of
  // none or several known bits, an entry but a named one seen twice, one
  // of the three needed missing.
  const unsigned named = aclUser | aclGroup;
  const unsigned known = named | aclUserObj | aclGroupObj | aclMask | aclOther;
  const unsigned needed = aclUserObj | aclGroupObj | aclOther;
  uint32_t amiss = get32(bytes) ^ aclVersion;
  unsigned seen = 0;
  for (size_t i = 0; i < count; i++) {
    const uint8_t *p = bytes + aclHeaderBytes + i * aclEntryBytes;
    const unsigned tag = get16(p);
    amiss |= (tag & ~known) | (tag & (tag - 1)) | (seen & tag & ~named);
    seen |= tag;
    Acl_add(acl, tag, get16(p + 2), (tag & named) != 0 ? get32(p + 4) : aclNoId);
  }
  amiss |= needed & ~seen;
  if (amiss == 0) return true;
  Acl_free(acl);
  return false;
}

static AclEntry *Acl_find(Acl *acl, unsigned tag, uint32_t id) {
  for (size_t i = 0; i < acl->count; i++)
    if (acl->entries[i].tag == tag && (id == aclNoId || acl->entries[i].id == id))
      return &acl->entries[i];
  return NULL;
}

// The permissions of the ACL's entry of `tag` (and `id`, for a named one),
// or `absent` where it has none.
static unsigned Acl_get(Acl *acl, unsigned tag, uint32_t id, unsigned absent) {
  const AclEntry *entry = Acl_find(acl, tag, id);
  return entry != NULL ? entry->perms : absent;
}

// Sets the permissions of the ACL's entry of `tag` (and `id`), adding it
// where it has none.
static void Acl_set(Acl *acl, unsigned tag, uint32_t id, unsigned perms) {
  AclEntry *entry = Acl_find(acl, tag, id);
  if (entry != NULL)
    entry->perms = perms;
  else
    Acl_add(acl, tag, perms, id);
}

static void Acl_drop(Acl *acl, unsigned tag, uint32_t id) {
  AclEntry *entry = Acl_find(acl, tag, id);
  if (entry != NULL) *entry = acl->entries[--acl->count];
}

// Whether the ACL says more than mode bits can: it has named entries.
static bool Acl_extended(const Acl *acl) {
  for (size_t i = 0; i < acl->count; i++)
    if ((acl->entries[i].tag & (aclUser | aclGroup)) != 0) return true;
  return false;
}

// Whether the entry is one of the group class: a named user, the owning
// group or a named group, which the mask limits.
static bool inGroupClass(const AclEntry *entry) {
  return entry->tag == aclUser || entry->tag == aclGroupObj || entry->tag == aclGroup;
}

// What a process of the user `user`, in `groups`, may do with a file of the
// owner `owner` and group `group` that has the narrowed ACL (Acl_narrow),
// as the kernel's check has it: the owner's entry, else the user's own,
// else the entries of every group it is in (any of them granting), else
// the others'. One permission at a time: a request for several may need one
// entry that grants them all.
static unsigned Acl_perms(Acl *acl, uid_t owner, gid_t group, uid_t user, const gid_t *groups,
                          size_t groupCount) {
  if (user == owner) return Acl_get(acl, aclUserObj, aclNoId, 0);
  const AclEntry *named = Acl_find(acl, aclUser, user);
  if (named != NULL) return named->perms;
  bool matched = false;
  unsigned perms = 0;
  for (size_t i = 0; i < groupCount; i++) {
    const AclEntry *entry = groups[i] == group ? Acl_find(acl, aclGroupObj, aclNoId)
                                               : Acl_find(acl, aclGroup, groups[i]);
    if (entry == NULL) continue;
    matched = true;
    perms |= entry->perms;
  }
  return matched ? perms : Acl_get(acl, aclOther, aclNoId, 0);
}

// What this process may do with the old file, by its ACL: its effective
// user, group and supplementary groups. Without memory for the groups, 0.
static unsigned runnerPerms(Acl *acl, const OldFile *old) {
  const int count = getgroups(0, NULL);
  gid_t *groups = (gid_t *)malloc(((count > 0 ? (size_t)count : 0) + 1) * sizeof *groups);
  if (groups == NULL) return 0;
  const int listed = count > 0 ? getgroups(count, groups + 1) : 0;
  groups[0] = getegid();
  const unsigned perms = Acl_perms(acl, old->owner, old->group, geteuid(), groups,
                                   1 + (size_t)(listed > 0 ? listed : 0));
  free(groups);
  return perms;
}

// What all the named groups' entries grant together.
static unsigned Acl_namedGroupsCommon(const Acl *acl, bool *any) {
  unsigned common = 7;
  *any = false;
  for (size_t i = 0; i < acl->count; i++)
    if (acl->entries[i].tag == aclGroup) {
      common &= acl->entries[i].perms;
      *any = true;
    }
  return common;
}

// Narrows the ACL to what the kernel grants by it: each entry of the group
// class within the mask, and no mask. Under an empty mask the kernel looks
// at the mode bits alone (generic_permission), so that a named user or a
// member of a named group then gets what the others get: such entries are
// left out.
static void Acl_narrow(Acl *acl) {
  const bool masked = Acl_find(acl, aclMask, aclNoId) != NULL;
  const unsigned limit = Acl_get(acl, aclMask, aclNoId, 7);
  Acl_drop(acl, aclMask, aclNoId);
  for (size_t i = acl->count; i-- > 0;) {
    AclEntry *entry = &acl->entries[i];
    if (inGroupClass(entry)) entry->perms &= limit;
    if (masked && limit == 0 && (entry->tag == aclUser || entry->tag == aclGroup))
      *entry = acl->entries[--acl->count];
  }
}

// Rewrites the old file's ACL, narrowed (Acl_narrow), for a new file that
// has another owner or group than the old one (a user may give neither
// away), so that each user and group may do with it what they could with
// the old file, where the system allows it: the new owner (this process)
// what it could do, `ownerPerms`; the old owner and the old group through
// named entries of their own; the new owning group only what everyone else
// could, and only within what each old group entry gave, since its members
// may be in those groups too. A named entry that grants what its user or
// group gets without it is left out. The mask is the union of the group
// class; where that is empty, which would make the kernel pass over the
// named entries, it is the right to execute, which none of them has.
static void Acl_moveTo(Acl *acl, const OldFile *old, uid_t owner, gid_t group,
                       unsigned ownerPerms) {
  const unsigned other = Acl_get(acl, aclOther, aclNoId, 0);
  const unsigned oldOwnerPerms = Acl_get(acl, aclUserObj, aclNoId, 0);
  if (owner != old->owner) {
    Acl_set(acl, aclUserObj, aclNoId, ownerPerms);
    Acl_drop(acl, aclUser, owner);
    Acl_drop(acl, aclUser, old->owner);  // never applied: the owner's entry comes first
  }
  if (group != old->group) {
    const unsigned oldGroupPerms = Acl_get(acl, aclGroupObj, aclNoId, 0);
    bool any;
    const unsigned common = other & oldGroupPerms & Acl_namedGroupsCommon(acl, &any);
    Acl_set(acl, aclGroupObj, aclNoId, Acl_get(acl, aclGroup, group, common));
    Acl_drop(acl, aclGroup, group);
    // A named entry of the old group's beside its owning one: both applied,
    // and one entry stands for the two where it holds the other; else the
    // owning one's.
    const unsigned named = Acl_get(acl, aclGroup, old->group, oldGroupPerms);
    const unsigned perms = (oldGroupPerms & named) == oldGroupPerms ? named : oldGroupPerms;
    Acl_drop(acl, aclGroup, old->group);
    Acl_namedGroupsCommon(acl, &any);
    if (perms != other || Acl_get(acl, aclGroupObj, aclNoId, 0) != other || any)
      Acl_set(acl, aclGroup, old->group, perms);
  }
  if (owner != old->owner) {
    bool uniform = oldOwnerPerms == other && Acl_get(acl, aclGroupObj, aclNoId, 0) == other;
    for (size_t i = 0; i < acl->count; i++)
      if (acl->entries[i].tag == aclGroup) uniform &= acl->entries[i].perms == other;
    if (!uniform) Acl_set(acl, aclUser, old->owner, oldOwnerPerms);
  }
  if (Acl_extended(acl)) {
    unsigned granted = 0;
    for (size_t i = 0; i < acl->count; i++)
      if (inGroupClass(&acl->entries[i])) granted |= acl->entries[i].perms;
    Acl_add(acl, aclMask, granted != 0 ? granted : 1, aclNoId);
  }
}

// The mode bits that come closest to the ACL without opening the file to
// anyone more than it does: a named user may be in the owning group or
// not, a named group's members are others to the bits.
static mode_t Acl_narrowestMode(const Acl *acl) {
  unsigned owner = 0, group = 7, other = 7, named = 7, namedGroups = 7;
  for (size_t i = 0; i < acl->count; i++) {
    const AclEntry *entry = &acl->entries[i];
    if (entry->tag == aclUserObj) owner = entry->perms;
    if (entry->tag == aclGroupObj) group = entry->perms;
    if (entry->tag == aclOther) other = entry->perms;
    if (entry->tag == aclUser) named &= entry->perms;
    if (entry->tag == aclGroup) namedGroups &= entry->perms;
  }
  return (mode_t)(owner << 6 | (group & named) << 3 | (other & named & namedGroups));
}

// The order of entries that the kernel takes: by tag, then by id.
static int AclEntry_compare(const void *left, const void *right) {
  const AclEntry *a = (const AclEntry *)left, *b = (const AclEntry *)right;
  if (a->tag != b->tag) return (int)a->tag - (int)b->tag;
  return (a->id > b->id) - (a->id < b->id);
}

// The attribute of the ACL, sorted as the kernel takes it, on the heap
// (NULL without memory); its length in *length.
static uint8_t *Acl_bytes(Acl *acl, size_t *length) {
  qsort(acl->entries, acl->count, sizeof *acl->entries, AclEntry_compare);
  *length = aclHeaderBytes + acl->count * aclEntryBytes;
  uint8_t *bytes = (uint8_t *)malloc(*length);
  if (bytes == NULL) return NULL;
  put32(bytes, aclVersion);
  for (size_t i = 0; i < acl->count; i++) {
    uint8_t *p = bytes + aclHeaderBytes + i * aclEntryBytes;
    put16(p, acl->entries[i].tag);
    put16(p + 2, acl->entries[i].perms);
    put32(p + 4, acl->entries[i].id);
  }
  return bytes;
}

// Whether an answer about an ACL attribute says only that there is none:
// none set (ENODATA), or none on this file system (EOPNOTSUPP).
static bool noAcl(int error) { return error == ENODATA || error == EOPNOTSUPP; }

// Reads the access ACL of the old file `path` (not following a symlink)
// into old->acl. Returns false where it cannot be told whether the file has
// one (the call refused, no memory, an attribute that is no ACL): a new file
// that left it out might let in someone whom it keeps out.
static bool readOldAcl(const char *path, OldFile *old) {
  for (int attempt = 0; attempt < 3; attempt++) {
    const ssize_t size = lgetxattr(path, aclAttribute, NULL, 0);
    if (size < 0) return noAcl(errno);
    free(old->acl);
    old->acl = (uint8_t *)malloc((size_t)size + 1);
    if (old->acl == NULL) return false;
    const ssize_t length = lgetxattr(path, aclAttribute, old->acl, (size_t)size);
    if (length >= 0) {
      old->aclBytes = (size_t)length;
      Acl acl;
      errno = 0;
      if (!Acl_new(&acl, old->acl, old->aclBytes, 0, 0)) {
        if (errno != ENOMEM) errno = EINVAL;  // no memory, or no valid ACL
        return false;
      }
      Acl_free(&acl);
      return true;
    }
    // Changed since its size was asked (grown, or gone): asked again.
    if (errno != ERANGE && !noAcl(errno)) return false;
  }
  return false;
}

#ifndef SYS_faccessat2
#define SYS_faccessat2 439  // the same on every machine since Linux 5.8
#endif

// Whether this process may write the regular file `path`, as an open for
// writing decides it. Asked of the system call itself: the C library's
// faccessat, where the kernel answers ENOSYS, reads the mode bits alone and
// misses an ACL. Where the check gives anything but yes or EACCES (a filter
// that answers EPERM or ENOSYS for it, an immutable file, a read-only file
// system), the file is opened for writing, without cutting it short or
// waiting, and closed at once: that open's answer is the one. A lease
// that another process holds (EWOULDBLOCK) only delays a plain open.
static bool mayWrite(const char *path) {
  if (syscall(SYS_faccessat2, AT_FDCWD, path, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
    return true;
  if (errno == EACCES) return false;
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return errno == EWOULDBLOCK;
  close(fd);
  return true;
}

// Reads what `path` holds into *old (OldFile_free releases it). Returns
// false, with *old released, when a regular file is there that this user
// may not write (mayWrite; root may write it), or whose ACL cannot be read,
// or when what is there cannot be told (lstat failing otherwise than with
// ENOENT): a file taken for none would lose its rights to the new one, and
// its flush.
// A file that is gone between the steps (ENOENT: another run's picture put
// in its place) is looked at again: at once, and then every 5 ms for up to
// two seconds, since FUSE may show it gone for longer than a few looks
// (fusefat answers ENOENT for a file renamed over by another run until the
// kernel looks its name up again, a second after the last look by default,
// and with many runs at once that took more than ten looks at once).
static bool readOldFile(const char *path, OldFile *old) {
  memset(old, 0, sizeof *old);
  for (int attempt = 0; attempt < 410; attempt++) {
    struct stat status;
    if (attempt >= 10) {
      const struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, NULL);
    }
    OldFile_free(old);
    memset(old, 0, sizeof *old);
    if (lstat(path, &status) != 0) return errno == ENOENT;
    old->present = true;
    if (!S_ISREG(status.st_mode)) return true;
    old->regular = true;
    old->mode = status.st_mode & 0777;
    old->owner = status.st_uid;
    old->group = status.st_gid;
    errno = 0;
    if (readOldAcl(path, old) && mayWrite(path)) return true;
    if (errno != ENOENT) break;
  }
  OldFile_free(old);
  return false;
}

// The mode to create the new file with: while it is written, only the
// owner's part of the old file's bits, and the right to write, so that no
// one else may open a named new file before keepOldFile has given it the old
// group and bits (a default ACL of the folder, which the new file takes,
// grants nothing within these bits: its mask is none), and no file system
// that checks each write (NFS) refuses the writes to a file that the old
// one's bits make read-only.
static mode_t createMode(const OldFile *old) {
  return old->regular ? (old->mode & 0700) | 0200 : 0666;
}

// Drops the access ACL that the new file `fd` may have taken from its
// folder's default ACL. Returns false when one may be there still.
static bool dropInheritedAcl(int fd) {
  if (fremovexattr(fd, aclAttribute) == 0 || noAcl(errno)) return true;
  return fgetxattr(fd, aclAttribute, NULL, 0) < 0 && noAcl(errno);
}

// Gives the new file `fd`, of the mode `mode`, the bits `target` and no ACL.
// A file system may refuse the bits although the user may write the file
// (FAT through FUSE answers ENOSYS; exFAT through FUSE, mounted by root,
// shows every file as root's and answers EPERM): the new file is then kept
// as it is unless it would let in someone more than `target`.
static bool setMode(int fd, mode_t mode, mode_t target) {
  if (!dropInheritedAcl(fd)) return false;
  if (mode == target || fchmod(fd, target) == 0) return true;
  return (mode & ~target) == 0;
}

// Sets the access ACL `bytes` on the new file `fd`, which sets its bits too.
static bool setAcl(int fd, const uint8_t *bytes, size_t length) {
  return fsetxattr(fd, aclAttribute, bytes, length, 0) == 0;
}

// What a refusal to give the new file the old one's rights (readOldFile,
// keepOldFile) is: memory running out where the last failure, a malloc's
// or the system's, said so, else a file that cannot be written as it must.
static PlatformReplaceResult refusedOrShortOfMemory(void) {
  return errno == ENOMEM ? PLATFORM_REPLACE_NO_MEMORY : PLATFORM_REPLACE_OPEN_FAILED;
}

// Gives the new file `fd` what the old file granted (see OldFile): first
// the old owner and group where the system lets this user give them (root:
// both; the owner: a group of theirs), since a change of owner may clear
// bits; then the old ACL, or the old bits with any ACL from the folder
// dropped. Where the owner or the group could not be given, the ACL is
// rewritten for the new ones (Acl_moveTo); where that needs an ACL that
// the file system does not take and the old file had none, the bits that
// open it to no one more (Acl_narrowestMode). Returns false, the new file
// to be dropped, when it would let in someone whom the old one kept out:
// an ACL of the old file's that cannot be set, or bits that cannot be
// narrowed; or when the new file cannot be read back, or without memory.
static bool keepOldFile(int fd, const OldFile *old) {
  if (!old->regular) return true;
  errno = 0;  // what a refusal below says (refusedOrShortOfMemory)
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  uid_t owner = status.st_uid;
  gid_t group = status.st_gid;
  if (owner != old->owner || group != old->group) {
    if (fchown(fd, old->owner, old->group) == 0) {
      owner = old->owner;
      group = old->group;
    } else if (fchown(fd, (uid_t)-1, old->group) == 0) {
      group = old->group;
    }
  }
  const mode_t mode = status.st_mode & 0777;
  if (owner == old->owner && group == old->group) {
    if (old->acl == NULL) return setMode(fd, mode, old->mode);
    return setAcl(fd, old->acl, old->aclBytes);
  }
  Acl acl;
  if (!Acl_new(&acl, old->acl, old->aclBytes, old->mode, 3)) return false;
  Acl_narrow(&acl);
  const unsigned ownerPerms = owner != old->owner ? runnerPerms(&acl, old) : 0;
  Acl_moveTo(&acl, old, owner, group, ownerPerms);
  bool kept = false;
  if (Acl_extended(&acl)) {
    size_t length;
    uint8_t *bytes = Acl_bytes(&acl, &length);
    const bool made = bytes != NULL;
    kept = made && setAcl(fd, bytes, length);
    free(bytes);
    if (!kept && old->acl == NULL && made) kept = setMode(fd, mode, Acl_narrowestMode(&acl));
  } else {
    kept = setMode(fd, mode, Acl_narrowestMode(&acl));
  }
  Acl_free(&acl);
  return kept;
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

// Whether the ext2, ext3 or ext4 file system that holds `fd` is mounted so
// that a file renamed over another reaches the disk before the rename: with
// a journal, in data=ordered or data=journal, and with auto_da_alloc (the
// default), which writes out such a file before the rename's journal entry
// is committed. Without a journal (ext2, or ext4 made without one), in
// data=writeback, or with noauto_da_alloc, the rename may reach the disk
// before the file's bytes. The options in force are read where the ext4
// driver lists them all, /proc/fs/ext4/NAME/options, NAME being the block
// device's own name, which /sys/dev/block links to; the mount table cannot
// tell ext4 without a journal from the default. Where they cannot be read
// (no /proc or /sys, the ext2 driver, no block device), the answer is no.
static bool extMountKeepsRenamedFilesWhole(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(status.st_dev), minor(status.st_dev));
  char device[256];
  const ssize_t linked = readlink(path, device, sizeof device - 1);
  if (linked <= 0) return false;
  device[linked] = '\0';
  char optionsPath[320];
  snprintf(optionsPath, sizeof optionsPath, "/proc/fs/ext4/%s/options", basename(device));
  const int options = open(optionsPath, O_RDONLY | O_CLOEXEC);
  if (options < 0) return false;
  // A few hundred bytes, one option a line, which the driver gives whole at
  // the first read; nothing (a file masked by /dev/null), or a list that
  // fills the buffer, is not trusted.
  char text[4096];
  const ssize_t length = read(options, text, sizeof text - 1);
  close(options);
  if (length <= 0 || (size_t)length == sizeof text - 1) return false;
  text[length] = '\0';
  bool journalled = false, autoDaAlloc = false;
  char *rest = NULL;
  for (char *line = strtok_r(text, "\n", &rest); line != NULL; line = strtok_r(NULL, "\n", &rest)) {
    if (strcmp(line, "data=ordered") == 0 || strcmp(line, "data=journal") == 0)
      journalled = true;
    else if (strcmp(line, "auto_da_alloc") == 0)
      autoDaAlloc = true;
  }
  return journalled && autoDaAlloc;
}

// Whether the file system that holds `fd`, of type `type`, is known to keep
// a file that is renamed over another whole across a power cut, without a
// flush: ext3 and ext4 mounted so (extMountKeepsRenamedFilesWhole), btrfs,
// which writes out such a file before it commits the rename, and those that
// keep nothing across a power cut. Elsewhere (XFS, for one) the rename may
// reach the disk before the file's bytes, and the old file is then lost for
// an empty one.
static bool keepsRenamedFilesWhole(int fd, unsigned long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // and ext2, ext3
      return extMountKeepsRenamedFilesWhole(fd);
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
// cut can lose no earlier picture then. Sets *flushed when it flushed.
// Returns false when the flush reports an error.
static bool flushBeforeReplacing(int fd, unsigned long type, const OldFile *old, bool *flushed) {
  *flushed = false;
  if (!old->present || keepsRenamedFilesWhole(fd, type)) return true;
  *flushed = true;
  return fsync(fd) == 0;
}

// Starts writing out the new file `fd` before it is named, where it
// replaces an old file and was not flushed: ext4 and btrfs write out a file
// renamed over another inside the rename (some milliseconds for the largest
// picture), and a run killed in that rename leaves the new file under its
// name beside the old one. Started here, while the file has no name, the
// write-out leaves the rename little to do; waiting for it as well would
// cost about a millisecond more and leave no fewer (BENCHMARKS.md). Returns
// false when it reports a write error (EIO, or ENOSPC where the blocks are
// allocated only now); a call refused (by a filter) changes nothing.
static bool writeOutBeforeNaming(int fd, const OldFile *old, bool flushed) {
  if (!old->present || flushed) return true;
  if (sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0) return true;
  return errno != EIO && errno != ENOSPC;
}

// Names the unnamed file `fd` beside `path` and renames it over `path`,
// closing it between the two where `closeFirst`; where that close or the
// rename fails, the named file is removed again. Sets *refused when the link
// alone failed as linkRefused says (nothing is left then), and *closed when
// it closed `fd`.
static PlatformReplaceResult nameAndRename(int fd, const char *path, char *siblingPath,
                                           size_t siblingSize, bool closeFirst, bool *refused,
                                           bool *closed) {
  *refused = false;
  *closed = false;
  if (!linkSibling(fd, path, siblingPath, siblingSize)) {
    *refused = linkRefused(errno);
    return PLATFORM_REPLACE_OPEN_FAILED;
  }
  PlatformReplaceResult result = PLATFORM_REPLACE_OK;
  if (closeFirst) {
    *closed = true;
    if (close(fd) != 0) result = PLATFORM_REPLACE_WRITE_FAILED;
  }
  if (result == PLATFORM_REPLACE_OK && rename(siblingPath, path) != 0)
    result = PLATFORM_REPLACE_OPEN_FAILED;
  if (result != PLATFORM_REPLACE_OK) unlink(siblingPath);
  return result;
}

// The exit status of a child that ran nameAndRename: its result, with this
// bit where the link alone was refused.
static const int childLinkRefused = 8;

// nameAndRename, without the close, in a child process that shares this
// one's memory (vfork), this process waiting for it with the signals
// blocked. Run in this process itself, a kill between the link and the
// rename (two system calls; a kill that comes in the link takes effect as
// it returns) would leave the new file named beside the old one; the child is
// not ended by a kill of this process alone (kill -9 of its number, as a
// timeout sends it), and runs on to the rename. A kill of the whole group,
// or of the child itself, still ends both: this process then ends by the
// child's signal, as it would have by its own. Where no child can be made
// (a limit of processes, a filter that refuses vfork) the steps run here. A
// child's exit status is its only answer, so that a vfork that copies the
// process (as qemu-user's and valgrind's do) answers the same. Sets
// *refused as nameAndRename does.
static PlatformReplaceResult nameAndRenameApart(int fd, const char *path, char *siblingPath,
                                                size_t siblingSize, bool *refused) {
  // An inherited SIGCHLD ignored would reap the child before its status
  // could be read.
  struct sigaction childAction = {}, previousChildAction;
  childAction.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &childAction, &previousChildAction);
  const pid_t child = vfork();
  if (child == 0) {
    bool childRefused, closed;
    const PlatformReplaceResult result =
        nameAndRename(fd, path, siblingPath, siblingSize, false, &childRefused, &closed);
    _exit((int)result | (childRefused ? childLinkRefused : 0));
  }
  int status = 0;
  const pid_t waited = child > 0 ? waitpid(child, &status, 0) : -1;
  sigaction(SIGCHLD, &previousChildAction, NULL);
  bool closed;
  if (child < 0) return nameAndRename(fd, path, siblingPath, siblingSize, false, refused, &closed);
  *refused = false;
  if (waited == child && WIFEXITED(status)) {
    const int answer = WEXITSTATUS(status);
    *refused = (answer & childLinkRefused) != 0;
    return (PlatformReplaceResult)(answer & ~childLinkRefused);
  }
  if (waited == child && WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    sigprocmask(SIG_UNBLOCK, &one, NULL);
    raise(number);
  }
  return PLATFORM_REPLACE_OPEN_FAILED;
}

// Writes the blocks to the unnamed file `fd`, names it beside `path` and
// renames it over `path`, then closes it. A child makes the link and the
// rename (nameAndRenameApart), and the close comes after them so as not to
// lie between them. That hides no error: these local file systems report a
// failed write (ENOSPC, EDQUOT, EFBIG) at the write, and their close only
// drops the descriptor (a later write-back error shows at an fsync, never at
// a close). Elsewhere (closeMayReportWriteErrors) the close comes between
// the link and the rename, and the three run here: a child's close would be
// of its own copy of the descriptor. Where the file system needs it
// (flushBeforeReplacing), the file is flushed before it is named, while a
// signal may still end the run and leave nothing; where it replaces a file
// unflushed, it is written out then (writeOutBeforeNaming), so that the
// rename is quick.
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
    const PlatformReplaceResult result = refusedOrShortOfMemory();
    close(fd);
    return result;
  }
  const unsigned long type = fileSystemType(fd);
  bool flushed;
  if (!flushBeforeReplacing(fd, type, old, &flushed) || !writeOutBeforeNaming(fd, old, flushed)) {
    close(fd);
    return PLATFORM_REPLACE_WRITE_FAILED;
  }
  const bool closeFirst = closeMayReportWriteErrors(type);

  sigset_t previousMask;
  blockSignals(&previousMask);
  bool closed = false;
  const PlatformReplaceResult result =
      closeFirst ? nameAndRename(fd, path, siblingPath, siblingSize, true, refused, &closed)
                 : nameAndRenameApart(fd, path, siblingPath, siblingSize, refused);
  if (!closed) close(fd);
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
    // Found out as soon as the file is made, so that only the old file's
    // owner and mode, and the flush, lie between its last write and its
    // close.
    const bool flush = old->present && !keepsRenamedFilesWhole(fd, fileSystemType(fd));
    if (!writeBlocks(fd, blocks, count))
      result = PLATFORM_REPLACE_WRITE_FAILED;
    else if (!keepOldFile(fd, old))
      result = refusedOrShortOfMemory();
    else if (flush && fsync(fd) != 0)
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

  const size_t siblingSize = strlen(path) + 8;
  char *siblingPath = (char *)malloc(siblingSize);
  if (siblingPath == NULL) return PLATFORM_REPLACE_NO_MEMORY;
  OldFile old;
  if (!readOldFile(path, &old)) {
    const PlatformReplaceResult result = refusedOrShortOfMemory();
    free(siblingPath);
    return result;
  }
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
  OldFile_free(&old);
  return result;
}
