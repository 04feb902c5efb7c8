// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What the Linux platform layer must leave as it found it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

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

}  // namespace
