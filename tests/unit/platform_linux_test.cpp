// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What the Linux platform layer must leave as it found it.
#include "platform_linux.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_names.h"
#include "test_folder.h"

namespace {

void countSignal(int) {}
void countSignalWithInfo(int, siginfo_t *, void *) {}

// The signals whose actions the check below sets, and what it sets them to:
// one ignored, one with a handler of the caller's, one at its default, one
// with a handler that takes the signal's details (SA_SIGINFO), among those
// that the replacement catches for a while. SIGINT is set to its default
// here, since a test started in the background (with "&", or under nohup)
// inherits it ignored.
const int checkedSignals[4] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

// Sets those actions, replaces a file in `dir`, and says in *problems what
// differs afterwards in the actions or in the mask; restores the actions.
bool replaceAndCompareSignals(const std::filesystem::path &dir, std::string *problems) {
  struct sigaction set[4] = {}, before[4], after[4];
  set[0].sa_handler = SIG_IGN;
  set[1].sa_handler = countSignal;
  set[2].sa_handler = SIG_DFL;
  set[3].sa_sigaction = countSignalWithInfo;
  set[3].sa_flags = SA_SIGINFO;
  for (int i = 0; i < 4; i++)
    if (sigaction(checkedSignals[i], &set[i], &before[i]) != 0) return false;
  sigset_t maskBefore, maskAfter;
  sigprocmask(SIG_SETMASK, NULL, &maskBefore);

  const char bytes[] = "picture";
  const PlatformBlock block = {bytes, sizeof bytes};
  const bool replaced =
      Platform_replaceFile((dir / "out").string().c_str(), &block, 1) == PLATFORM_REPLACE_OK;

  for (int i = 0; i < 4; i++) sigaction(checkedSignals[i], NULL, &after[i]);
  sigprocmask(SIG_SETMASK, NULL, &maskAfter);
  if (!replaced) *problems += "the replacement failed; ";
  for (int i = 0; i < 4; i++) {
    const int number = checkedSignals[i];
    if (after[i].sa_handler != set[i].sa_handler ||
        (after[i].sa_flags & SA_SIGINFO) != (set[i].sa_flags & SA_SIGINFO))
      *problems += "the action of " + std::string(strsignal(number)) + " changed; ";
    if (sigismember(&maskAfter, number) != sigismember(&maskBefore, number))
      *problems += std::string(strsignal(number)) + " blocked or unblocked; ";
  }
  for (int i = 0; i < 4; i++) sigaction(checkedSignals[i], &before[i], NULL);
  return true;
}

bool writeText(const char *path, const std::string &text) {
  const int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
  close(fd);
  return written;
}

// Hides /proc from this process alone: a mount namespace of its own (with a
// user namespace where this process is not root), mounts kept from spreading
// back, and an empty tmpfs over /proc. Says why it could not in *why.
bool hideProc(std::string *why) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid != 0) {
    if (unshare(CLONE_NEWUSER) != 0) {
      *why = std::string("no user namespace: ") + strerror(errno);
      return false;
    }
    if (!writeText("/proc/self/setgroups", "deny") ||
        !writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      *why = "the user namespace's identities cannot be mapped";
      return false;
    }
  }
  if (unshare(CLONE_NEWNS) != 0) {
    *why = std::string("no mount namespace: ") + strerror(errno);
    return false;
  }
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
      mount("none", "/proc", "tmpfs", 0, NULL) != 0) {
    *why = std::string("/proc cannot be hidden: ") + strerror(errno);
    return false;
  }
  if (access("/proc/self/fd", F_OK) == 0) {
    *why = "/proc still shows after a tmpfs was mounted over it";
    return false;
  }
  return true;
}

TEST(PlatformLinux, ReplaceFileLeavesSignalActionsAndMaskAsTheyWere) {
  // Both ways of replacing a file: the unnamed new file blocks the signals
  // for a while; the named one, which the replacement falls back to where
  // the unnamed file cannot be named (here with /proc hidden, in a child
  // process), also catches them for a while. Each must leave the actions
  // and the mask as it found them.
  const std::filesystem::path dir = TestFolder_make("platform-posix");
  ASSERT_FALSE(dir.empty());
  std::string problems;
  ASSERT_TRUE(replaceAndCompareSignals(dir, &problems));
  EXPECT_EQ(problems, "") << "through the file system's own way here";

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only what a child may do after fork: no GoogleTest assertion.
    close(report[0]);
    std::string message;
    int status = 0;
    if (!hideProc(&message)) {
      status = 2;
    } else if (!replaceAndCompareSignals(dir, &message)) {
      message = "the signal actions cannot be set";
      status = 1;
    } else if (!message.empty()) {
      status = 1;
    }
    if (write(report[1], message.data(), message.size()) < 0) status = 1;
    _exit(status);
  }
  close(report[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, (size_t)got);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  TestFolder_remove(dir);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2)
    GTEST_SKIP() << "the named new file is not reached here, as /proc cannot be hidden from a "
                    "child: "
                 << message;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "through a named new file: " << message;
}

// The flags (smaps' VmFlags) of the mapping that holds `address`, and in
// *start and *end its bounds; empty where no mapping holds it.
std::string mappingFlags(const void *address, uintptr_t *start, uintptr_t *end) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = (uintptr_t)address;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long first = 0, last = 0;
    if (sscanf(line.c_str(), "%lx-%lx ", &first, &last) == 2 && line.find(':') > line.find(' ')) {
      inside = first <= at && at < last;
      if (inside) *start = first, *end = last;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// Whether any mapping still covers a byte of [block, block + size).
bool anyMapped(const void *block, size_t size) {
  std::ifstream maps("/proc/self/maps");
  const uintptr_t from = (uintptr_t)block, to = from + size;
  for (std::string line; std::getline(maps, line);) {
    unsigned long first = 0, last = 0;
    if (sscanf(line.c_str(), "%lx-%lx", &first, &last) == 2 && first < to && from < last)
      return true;
  }
  return false;
}

TEST(PlatformLinux, LargeBlocksAreMappedInLargePagesAndReleased) {
  // Under AddressSanitizer every block comes from malloc, which it watches
  // byte by byte.
  if (dlsym(RTLD_DEFAULT, "__asan_init") != nullptr)
    GTEST_SKIP() << "built with AddressSanitizer, where no block is mapped in large pages";
  // Whether this kernel hands out large pages on request at all, tried.
  const size_t probeSize = (size_t)4 << 20;
  void *probe = mmap(NULL, probeSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool advisable = madvise(probe, probeSize, MADV_HUGEPAGE) == 0;
  munmap(probe, probeSize);

  struct SizeCase {
    size_t size;
    bool large;  // a mapping of its own, advised for large pages
  };
  const SizeCase cases[] = {
      {4096, false}, {((size_t)2 << 20) - 1, false}, {(size_t)2 << 20, true}, {8020224, true}};
  for (const SizeCase &c : cases) {
    SCOPED_TRACE(c.size);
    uint8_t *block = (uint8_t *)Platform_allocate(c.size);
    ASSERT_NE(block, nullptr);
    memset(block, 0xA5, c.size);
    uintptr_t start = 0, end = 0;
    const std::string flags = mappingFlags(block, &start, &end);
    ASSERT_NE(flags, "");
    if (c.large) {
      EXPECT_EQ(start, (uintptr_t)block) << "not a mapping of its own";
      EXPECT_GE(end - start, c.size);
    }
    if (advisable) {
      EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.large) << "advised for large pages";
    }
    Platform_release(block, c.size);
    if (c.large) {
      EXPECT_FALSE(anyMapped(block, c.size)) << "still mapped after its release";
    }
  }
  if (!advisable)
    GTEST_SKIP() << "this kernel gives no large pages on request (madvise MADV_HUGEPAGE: "
                 << strerror(errno) << "), so only the mappings and their release were checked";
}

std::string contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool writeFile(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return (bool)out.flush();
}

// The permissions that a plain create (mode 0666) gives a new file in `dir`
// under the current umask, tried: 0666 less the umask, unless the folder has
// a default ACL, which then decides instead.
mode_t plainCreateMode(const std::filesystem::path &dir) {
  const std::filesystem::path probe = dir / "probe";
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  struct stat status = {};
  if (fd < 0 || fstat(fd, &status) != 0) status.st_mode = 07777;  // fails the comparison
  if (fd >= 0) close(fd);
  unlink(probe.c_str());
  return status.st_mode & 07777;
}

enum OldEntry { NO_OLD_FILE, OLD_REGULAR_FILE, OLD_SYMLINK };

struct PermissionCase {
  const char *label;
  OldEntry old;
  mode_t oldMode;  // of the old file, or of the symlink's target
  mode_t umask;
  bool ownOwner;  // as root, the old file keeps root's owner, in another group
};

TEST(PlatformLinux, ReplaceFileKeepsThePermissionsOfTheOldFile) {
  // A regular file's bits are kept whatever the umask (and, where this
  // process may give them, its owner and group); a new file, or one in
  // place of a symlink, gets what a plain create gives. A regular file that
  // a plain open for writing would refuse is refused and kept.
  const PermissionCase cases[] = {
      {"private picture", OLD_REGULAR_FILE, 0600, 022, false},
      {"readable by the group, under a stricter umask", OLD_REGULAR_FILE, 0640, 077, false},
      {"the user's own picture, in another group", OLD_REGULAR_FILE, 0640, 022, true},
      {"writable by everyone, under umask 022", OLD_REGULAR_FILE, 0666, 022, false},
      {"read-only picture", OLD_REGULAR_FILE, 0444, 022, false},
      {"no picture yet", NO_OLD_FILE, 0, 027, false},
      {"symlink in the picture's place", OLD_SYMLINK, 0600, 022, false},
  };
  const std::string bytes = "the new picture";
  const PlatformBlock block = {bytes.data(), bytes.size()};
  for (const PermissionCase &c : cases) {
    SCOPED_TRACE(c.label);
    const std::filesystem::path dir = TestFolder_make("platform-mode");
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path path = dir / "out", target = dir / "target";
    const mode_t previousMask = umask(c.umask);
    struct stat old = {};
    bool writable = true;
    if (c.old != NO_OLD_FILE) {
      const std::filesystem::path file = c.old == OLD_SYMLINK ? target : path;
      ASSERT_TRUE(writeFile(file, "old"));
      // As root, another user's file where the system has one (a user
      // namespace may not), or root's own in another group: its owner and
      // group are kept too.
      if (geteuid() == 0 && chown(file.c_str(), c.ownOwner ? 0 : 65534, 65534) != 0) {
        ASSERT_EQ(errno, EINVAL);
      }
      ASSERT_EQ(chmod(file.c_str(), c.oldMode), 0);
      ASSERT_EQ(stat(file.c_str(), &old), 0);
      if (c.old == OLD_SYMLINK) {
        ASSERT_EQ(symlink("target", path.c_str()), 0);
      }
      const int fd = open(file.c_str(), O_WRONLY);
      writable = fd >= 0;
      if (fd >= 0) close(fd);
    }
    const mode_t plain = plainCreateMode(dir);

    const PlatformReplaceResult result = Platform_replaceFile(path.c_str(), &block, 1);
    umask(previousMask);
    struct stat now = {};
    ASSERT_EQ(lstat(path.c_str(), &now), 0);
    if (!writable) {
      // Only a user who may not write it (not root) gets here.
      EXPECT_EQ(result, PLATFORM_REPLACE_OPEN_FAILED);
      EXPECT_EQ(contents(path), "old");
      EXPECT_EQ(now.st_mode & 07777, c.oldMode);
    } else {
      EXPECT_EQ(result, PLATFORM_REPLACE_OK);
      EXPECT_TRUE(S_ISREG(now.st_mode));
      EXPECT_EQ(contents(path), bytes);
      if (c.old == OLD_REGULAR_FILE) {
        EXPECT_EQ(now.st_mode & 07777, c.oldMode);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
      } else {
        EXPECT_EQ(now.st_mode & 07777, plain);
      }
    }
    std::vector<std::string> names, expected = {"out"};
    if (c.old == OLD_SYMLINK) {
      EXPECT_EQ(contents(target), "old");
      expected.push_back("target");
    }
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    TestFolder_remove(dir);
  }
}

// A path with no folder in it names a file in the current folder: the new
// file is made there and put in place of it.
TEST(PlatformLinux, ReplaceFileTakesAPathInTheCurrentFolder) {
  const std::filesystem::path dir = TestFolder_make("platform-relative");
  ASSERT_FALSE(dir.empty());
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::ofstream("out", std::ios::binary) << "old";
  const std::string bytes = "the new bytes";
  const PlatformBlock blocks[] = {{bytes.data(), bytes.size()}};
  const PlatformReplaceResult result = Platform_replaceFile("out", blocks, 1);
  std::filesystem::current_path(before);
  EXPECT_EQ(result, PLATFORM_REPLACE_OK);
  EXPECT_EQ(contents(dir / "out"), bytes);
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"out"});
  TestFolder_remove(dir);
}

}  // namespace

// The executable's path at every size of the buffer that readlink is asked
// with, and a new file's name that is taken already: the replace tries
// another, never touching what has it. Run again on the named new file
// (platform_without_unnamed_files, in tests/CMakeLists.txt).
namespace {

// The link that ExecutableLink_read reads, reporting `linkTarget` as
// readlink does: at most `size` bytes, no terminator, the rest of the
// buffer left as it was (filled here, so that a read past what was put
// would show); the largest size asked for is kept.
std::string linkTarget;
size_t largestLinkSize = 0;
bool linkFails = false;

ssize_t fakeReadLink(char *buffer, size_t size) {
  if (size > largestLinkSize) largestLinkSize = size;
  if (linkFails) {
    errno = ENOENT;
    return -1;
  }
  memset(buffer, '#', size);
  const size_t put = linkTarget.size() < size ? linkTarget.size() : size;
  memcpy(buffer, linkTarget.data(), put);
  return (ssize_t)put;
}

TEST(PlatformLinuxExecutablePath, FitsAtEveryGrowthStep) {
  // 256 bytes doubling up to 1 MiB: a target fits a buffer with a byte to
  // spare, so each length at or one past a size needs the next one, and
  // one of 1 MiB or more fits none.
  std::vector<size_t> lengths = {1, 2};
  for (size_t size = 256; size <= ((size_t)1 << 20); size *= 2) {
    for (size_t length : {size - 2, size - 1, size, size + 1}) lengths.push_back(length);
  }
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    linkTarget = "/";
    while (linkTarget.size() < length) linkTarget += linkTarget.size() % 200 == 0 ? '/' : 'e';
    linkTarget.resize(length);
    largestLinkSize = 0;
    linkFails = false;
    char *path = ExecutableLink_read(fakeReadLink);
    size_t needed = 256;
    while (needed <= length) needed *= 2;
    if (needed > ((size_t)1 << 20)) {
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(largestLinkSize, (size_t)1 << 20);
    } else {
      ASSERT_NE(path, nullptr);
      EXPECT_TRUE(std::string(path) == linkTarget);
      EXPECT_EQ(largestLinkSize, needed);
    }
    free(path);
  }
}

TEST(PlatformLinuxExecutablePath, GivesNothingForALinkItCannotRead) {
  for (bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "readlink fails" : "an empty target");
    linkTarget = "";
    linkFails = fails;
    largestLinkSize = 0;
    EXPECT_EQ(ExecutableLink_read(fakeReadLink), nullptr);
    EXPECT_EQ(largestLinkSize, 256u);
  }
  linkFails = false;
}

TEST(PlatformLinuxExecutablePath, IsTheRunningExecutable) {
  char *path = Platform_executablePath();
  ASSERT_NE(path, nullptr);
  std::error_code error;
  EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe", error)) << path;
  free(path);
}

// The names that a replace of `path` whose seed is `seed` tries, in order.
std::vector<std::string> triedNames(const std::string &path, uint64_t seed, int count) {
  std::vector<std::string> tried;
  for (int i = 0; i < count; i++) {
    char letters[6];
    PlatformNames_randomLetters(&seed, letters, 6);
    tried.push_back(path + "." + std::string(letters, 6));
  }
  return tried;
}

std::string fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> namesIn(const std::filesystem::path &folder) {
  std::set<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

TEST(PlatformLinuxNewFileName, ATakenNameIsNeverTouched) {
  // The seed fixed, the first names that the replace will try are taken by
  // someone else's files, or by symbolic links to a file outside: it takes
  // the next free one, or where all 100 that it tries are taken refuses;
  // every taken name keeps what it was and the link's file its bytes.
  const uint64_t seed = 0x5EED5EED12345678u;
  const struct {
    int taken;
    bool links;
  } cases[] = {{1, false}, {1, true}, {5, false}, {100, false}, {100, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.taken) + (c.links ? " symbolic links" : " files"));
    const std::filesystem::path dir = TestFolder_make("names");
    ASSERT_FALSE(dir.empty());
    const std::filesystem::path outside = TestFolder_make("names-outside");
    ASSERT_FALSE(outside.empty());
    const std::string victim = (outside / "victim").string();
    {
      std::ofstream out(victim, std::ios::binary);
      out << "victim";
    }
    const std::string path = (dir / "qr.bmp").string();
    {
      std::ofstream out(path, std::ios::binary);
      out << "old";
    }
    std::set<std::string> expected = {"qr.bmp"};
    for (const std::string &name : triedNames(path, seed, c.taken)) {
      if (c.links) {
        ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
      } else {
        std::ofstream out(name, std::ios::binary);
        out << "theirs " << name;
      }
      expected.insert(std::filesystem::path(name).filename().string());
    }
    PlatformNames_fixSeed(seed);
    const PlatformBlock block = {"new", 3};
    const PlatformReplaceResult result = Platform_replaceFile(path.c_str(), &block, 1);
    PlatformNames_unfixSeed();
    EXPECT_EQ(result, c.taken < 100 ? PLATFORM_REPLACE_OK : PLATFORM_REPLACE_OPEN_FAILED);
    EXPECT_EQ(fileBytes(path), c.taken < 100 ? "new" : "old");
    EXPECT_TRUE(namesIn(dir) == expected);
    EXPECT_EQ(fileBytes(victim), "victim");
    for (const std::string &name : triedNames(path, seed, c.taken)) {
      if (c.links) {
        std::error_code error;
        EXPECT_TRUE(std::filesystem::is_symlink(name, error)) << name;
        EXPECT_TRUE(std::filesystem::read_symlink(name, error) == victim) << name;
      } else {
        EXPECT_EQ(fileBytes(name), "theirs " + name);
      }
    }
    TestFolder_remove(dir);
    TestFolder_remove(outside);
  }
}

}  // namespace
