// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "output_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

struct PathCase {
  const char *label;
  std::string executable;
  char separator;
  bool made;
  std::string expected;
};

const std::string deep = "/" + std::string(5000, 'x');
const std::string deepWindows = "C:\\" + std::string(700, 'd');
// UTF-8 never puts a 0x5C byte inside a character, whatever the script: a
// full-width backslash (U+FF3C) is EF BC BC.
const std::string fullWidthBackslash = "\xEF\xBC\xBC";

const PathCase pathCases[] = {
    {"linux folder", "/usr/local/bin/qrbmp", '/', true, "/usr/local/bin/qr.bmp"},
    {"linux root", "/qrbmp", '/', true, "/qr.bmp"},
    {"linux, a backslash is part of a name", "/a\\b/qrbmp", '/', true, "/a\\b/qr.bmp"},
    {"linux, no length limit", deep + "/qrbmp", '/', true, deep + "/qr.bmp"},
    {"windows folder", "D:\\Apps\\qrbmp.exe", '\\', true, "D:\\Apps\\qr.bmp"},
    {"windows drive root", "D:\\qrbmp.exe", '\\', true, "D:\\qr.bmp"},
    {"windows, no length limit", deepWindows + "\\qrbmp.exe", '\\', true, deepWindows + "\\qr.bmp"},
    {"windows long form", "\\\\?\\D:\\Apps\\qrbmp.exe", '\\', true, "\\\\?\\D:\\Apps\\qr.bmp"},
    {"a full-width backslash in a name is no separator",
     "C:\\x\\qr" + fullWidthBackslash + "code.exe", '\\', true, "C:\\x\\qr.bmp"},
    {"nor in a folder's name", "C:\\x" + fullWidthBackslash + "..\\q.exe", '\\', true,
     "C:\\x" + fullWidthBackslash + "..\\qr.bmp"},
    {"no separator", "qrbmp", '/', false, ""},
    {"empty path", "", '\\', false, ""},
};

TEST(OutputPath, MakesThePathBesideTheExecutable) {
  for (const PathCase &c : pathCases) {
    SCOPED_TRACE(c.label);
    // A block of the path's size, filled and released first, is the one
    // that the heap is likeliest to hand out next: a terminator left out
    // then shows as its bytes, not as a zero that the heap happened to hold.
    if (c.made) {
      char *used = (char *)malloc(c.expected.size() + 1);
      ASSERT_NE(used, nullptr);
      memset(used, 'x', c.expected.size() + 1);
      free(used);
    }
    char *path;
    const OutputPathResult result =
        OutputPath_make(c.executable.c_str(), c.separator, "qr.bmp", &path);
    if (!c.made) {
      EXPECT_EQ(result, OUTPUT_PATH_NO_FOLDER);
      EXPECT_EQ(path, nullptr);
      continue;
    }
    ASSERT_EQ(result, OUTPUT_PATH_OK);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), c.expected);
    free(path);
  }
}

TEST(OutputPath, NoExecutablePathGivesNoOutputPath) {
  char *path;
  EXPECT_EQ(OutputPath_make(nullptr, '/', "qr.bmp", &path), OUTPUT_PATH_NO_FOLDER);
  EXPECT_EQ(path, nullptr);
}

}  // namespace
