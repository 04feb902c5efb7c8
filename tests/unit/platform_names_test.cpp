// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "platform_names.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <map>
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

TEST(PlatformNames, EveryPlaceDrawsFromThirtyTwoCharactersEvenly) {
  // 32 x 200 names of the longest length from one seed: at each of the 12
  // places, 32 different characters, each about 1/32 of the time (200 on
  // average; a place that takes fewer bits, or a character listed twice,
  // shows as characters that never come or come twice as often). Each
  // place takes 5 bits of its own, so a name of 12 has 60 bits of chance.
  const int draws = 32 * 200;
  uint64_t seed = 987654321;
  std::map<char, int> counts[12];
  for (int i = 0; i < draws; i++) {
    char name[12];
    PlatformNames_randomLetters(&seed, name, 12);
    for (int place = 0; place < 12; place++) counts[place][name[place]]++;
  }
  for (int place = 0; place < 12; place++) {
    SCOPED_TRACE(place);
    EXPECT_EQ(counts[place].size(), 32u);
    for (const auto &[character, count] : counts[place]) {
      EXPECT_NE(std::string("abcdefghijklmnopqrstuvwxyz0123456789").find(character),
                std::string::npos)
          << character;
      EXPECT_GT(count, 100) << character;
      EXPECT_LT(count, 300) << character;
    }
  }
}

}  // namespace
