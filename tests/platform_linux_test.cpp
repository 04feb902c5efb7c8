// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What the Linux platform layer must leave as it found it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform.h"
#include "test_folder.h"

namespace {

void countSignal(int) {}

TEST(PlatformLinux, ReplaceFileLeavesSignalActionsAndMaskAsTheyWere) {
  const std::filesystem::path dir = TestFolder_make("platform-posix");
  ASSERT_FALSE(dir.empty());
  // An ignored signal, one with a handler of the caller's and one at its
  // default, among those that the replacement catches for a while.
  // SIGINT is set to its default here, since a test started in the
  // background (with "&", or under nohup) inherits it ignored.
  struct sigaction ignore = {}, handle = {}, byDefault = {}, before[3], after[3];
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = countSignal;
  byDefault.sa_handler = SIG_DFL;
  const int numbers[3] = {SIGHUP, SIGTERM, SIGINT};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before[0]), 0);
  ASSERT_EQ(sigaction(SIGTERM, &handle, &before[1]), 0);
  ASSERT_EQ(sigaction(SIGINT, &byDefault, &before[2]), 0);
  sigset_t maskBefore, maskAfter;
  sigprocmask(SIG_SETMASK, NULL, &maskBefore);

  const char bytes[] = "picture";
  const PlatformBlock block = {bytes, sizeof bytes};
  EXPECT_EQ(Platform_replaceFile((dir / "out").string().c_str(), &block, 1), PLATFORM_REPLACE_OK);
  TestFolder_remove(dir);

  for (int i = 0; i < 3; i++) sigaction(numbers[i], NULL, &after[i]);
  sigprocmask(SIG_SETMASK, NULL, &maskAfter);
  EXPECT_EQ(after[0].sa_handler, SIG_IGN);
  EXPECT_EQ(after[1].sa_handler, countSignal);
  EXPECT_EQ(after[2].sa_handler, SIG_DFL);
  for (int number : numbers) {
    SCOPED_TRACE(number);
    EXPECT_EQ(sigismember(&maskAfter, number), sigismember(&maskBefore, number));
  }
  for (int i = 0; i < 3; i++) sigaction(numbers[i], &before[i], NULL);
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
};

TEST(PlatformLinux, ReplaceFileKeepsThePermissionsOfTheOldFile) {
  // A regular file's bits are kept whatever the umask (and, where this
  // process may give them, its owner and group); a new file, or one in
  // place of a symlink, gets what a plain create gives. A regular file that
  // a plain open for writing would refuse is refused and kept.
  const PermissionCase cases[] = {
      {"private picture", OLD_REGULAR_FILE, 0600, 022},
      {"readable by the group, under a stricter umask", OLD_REGULAR_FILE, 0640, 077},
      {"writable by everyone, under umask 022", OLD_REGULAR_FILE, 0666, 022},
      {"read-only picture", OLD_REGULAR_FILE, 0444, 022},
      {"no picture yet", NO_OLD_FILE, 0, 027},
      {"symlink in the picture's place", OLD_SYMLINK, 0600, 022},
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
      // namespace may not): its owner and group are kept too.
      if (geteuid() == 0 && chown(file.c_str(), 65534, 65534) != 0) {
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

}  // namespace
