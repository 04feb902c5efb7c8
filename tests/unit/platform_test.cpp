// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "platform.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_folder.h"

namespace {

TEST(Platform, AllocatesBlocksOnBothSidesOfTheLargePageSize) {
  // Every byte asked for may be written. A block shorter than asked shows
  // under AddressSanitizer (scripts/test-sanitizers.sh runs this there, where
  // every block comes from malloc); how the large blocks are mapped and
  // released without it is the Linux test's (platform_linux_test.cpp).
  const size_t sizes[] = {1, 4096, ((size_t)2 << 20) - 1, (size_t)2 << 20, 8020224};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    uint8_t *block = (uint8_t *)Platform_allocate(size);
    ASSERT_NE(block, nullptr);
    memset(block, 0xA5, size);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[size - 1], 0xA5);
    Platform_release(block, size);
  }
  EXPECT_EQ(Platform_allocate(0), nullptr);
  Platform_release(nullptr, 0);
}

TEST(Platform, ReplaceFileWritesManyBlocksInOrder) {
  // More blocks than one system call takes at a time, empty ones among
  // them, and one large enough that a call may write it only in part.
  std::vector<std::string> parts;
  for (int i = 0; i < 40; i++)
    parts.push_back(std::string((size_t)(i % 5) * 7, (char)('a' + i % 26)));
  parts[20] = std::string((size_t)5 << 20, 'L');
  std::vector<PlatformBlock> blocks;
  std::string expected;
  for (const std::string &part : parts) {
    blocks.push_back({part.data(), part.size()});
    expected += part;
  }

  const std::filesystem::path dir = TestFolder_make("platform");
  ASSERT_FALSE(dir.empty());
  const std::filesystem::path path = dir / "out";
  EXPECT_EQ(Platform_replaceFile(path.string().c_str(), blocks.data(), blocks.size()),
            PLATFORM_REPLACE_OK);
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
  TestFolder_remove(dir);
}

}  // namespace
