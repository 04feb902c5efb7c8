#include "output_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

struct PathCase {
  const char *label;
  std::string executable;
  char separator;
  size_t limit;
  bool made;
  std::string expected;
};

const std::string dir252 = "C:\\" + std::string(249, 'd');  // 252 bytes
const std::string deep = "/" + std::string(5000, 'x');

const PathCase pathCases[] = {
    {"posix folder", "/usr/local/bin/qrbmp", '/', 0, true, "/usr/local/bin/qr.bmp"},
    {"posix root", "/qrbmp", '/', 0, true, "/qr.bmp"},
    {"posix, a backslash is part of a name", "/a\\b/qrbmp", '/', 0, true, "/a\\b/qr.bmp"},
    {"posix, no length limit", deep + "/qrbmp", '/', 0, true, deep + "/qr.bmp"},
    {"windows folder", "D:\\Apps\\qrbmp.exe", '\\', 260, true, "D:\\Apps\\qr.bmp"},
    {"windows drive root", "D:\\qrbmp.exe", '\\', 260, true, "D:\\qr.bmp"},
    {"windows, backslash sought byte by byte", "C:\\x\\\x83\\q.exe", '\\', 260, true,
     "C:\\x\\\x83\\qr.bmp"},
    {"directory part of 252 bytes: 259 and the terminator", dir252 + "\\qrbmp.exe", '\\', 260, true,
     dir252 + "\\qr.bmp"},
    {"directory part of 253 bytes", dir252 + "e\\q.exe", '\\', 260, false, ""},
    {"no separator", "qrbmp", '/', 0, false, ""},
    {"empty path", "", '\\', 260, false, ""},
};

TEST(OutputPath, MakesThePathBesideTheExecutable) {
  for (const PathCase &c : pathCases) {
    SCOPED_TRACE(c.label);
    char *path = OutputPath_make(c.executable.c_str(), c.separator, c.limit, "qr.bmp");
    if (!c.made) {
      EXPECT_EQ(path, nullptr);
      continue;
    }
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), c.expected);
    free(path);
  }
}

TEST(OutputPath, NoExecutablePathGivesNoOutputPath) {
  EXPECT_EQ(OutputPath_make(nullptr, '/', 0, "qr.bmp"), nullptr);
}

}  // namespace
