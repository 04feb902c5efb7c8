// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "platform_names.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <set>
#include <string>

namespace {

TEST(PlatformNames, RandomLettersDifferFromCallToCall) {
  // 1000 names of six from one seed: no name twice (a name taken is tried
  // again with the next), the bytes after them untouched, and only
  // lower-case ASCII letters and digits, which every file system takes as
  // they are and no case-blind one (NTFS, FAT) confuses with one another.
  uint64_t seed = 12345;
  std::set<std::string> names;
  for (int i = 0; i < 1000; i++) {
    char name[8] = "#######";
    PlatformNames_randomLetters(&seed, name, 6);
    ASSERT_EQ(name[6], '#');
    const std::string letters(name, 6);
    ASSERT_EQ(letters.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
        << letters;
    names.insert(letters);
  }
  EXPECT_EQ(names.size(), 1000u);
}

}  // namespace
