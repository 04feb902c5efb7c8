// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

#include "output_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

// Lead bytes of code page 932 (Shift JIS): 0x81-0x9F and 0xE0-0xFC.
struct LeadBytes {
  unsigned char flags[256] = {};
  LeadBytes() {
    for (int b = 0x81; b <= 0x9F; b++) flags[b] = 1;
    for (int b = 0xE0; b <= 0xFC; b++) flags[b] = 1;
  }
};
const LeadBytes shiftJis;
const unsigned char *const cp932 = shiftJis.flags;

struct PathCase {
  const char *label;
  std::string executable;
  char separator;
  const unsigned char *leadBytes;
  size_t limit;
  bool made;
  std::string expected;
};

const std::string dir252 = "C:\\" + std::string(249, 'd');  // 252 bytes
const std::string deep = "/" + std::string(5000, 'x');
// "ソフト" in code page 932: the second byte of "ソ" is 0x5C, a backslash.
const std::string software = "\x83\x5C\x83\x74\x83\x67";

const PathCase pathCases[] = {
    {"posix folder", "/usr/local/bin/qrbmp", '/', nullptr, 0, true, "/usr/local/bin/qr.bmp"},
    {"posix root", "/qrbmp", '/', nullptr, 0, true, "/qr.bmp"},
    {"posix, a backslash is part of a name", "/a\\b/qrbmp", '/', nullptr, 0, true, "/a\\b/qr.bmp"},
    {"posix, no length limit", deep + "/qrbmp", '/', nullptr, 0, true, deep + "/qr.bmp"},
    {"windows folder", "D:\\Apps\\qrbmp.exe", '\\', nullptr, 260, true, "D:\\Apps\\qr.bmp"},
    {"windows drive root", "D:\\qrbmp.exe", '\\', nullptr, 260, true, "D:\\qr.bmp"},
    {"single-byte code page: every 0x5C is a backslash", "C:\\x\\\x83\\q.exe", '\\', nullptr, 260,
     true, "C:\\x\\\x83\\qr.bmp"},
    {"932: a name whose character ends in 0x5C", "C:\\x\\" + software + ".exe", '\\', cp932, 260,
     true, "C:\\x\\qr.bmp"},
    {"932: a folder whose name ends in such a character", "C:\\" + software + "\\q.exe", '\\',
     cp932, 260, true, "C:\\" + software + "\\qr.bmp"},
    {"932: a folder and a name of such characters", "C:\\" + software + "\\" + software + ".exe",
     '\\', cp932, 260, true, "C:\\" + software + "\\qr.bmp"},
    {"932: single-byte katakana are not lead bytes", "C:\\\xB1\\\xB2.exe", '\\', cp932, 260, true,
     "C:\\\xB1\\qr.bmp"},
    {"932: a lead byte at the end stands alone", "C:\\x\\\x83", '\\', cp932, 260, true,
     "C:\\x\\qr.bmp"},
    {"932: no backslash of its own", "C:" + software, '\\', cp932, 260, false, ""},
    {"directory part of 252 bytes: 259 and the terminator", dir252 + "\\qrbmp.exe", '\\', nullptr,
     260, true, dir252 + "\\qr.bmp"},
    {"directory part of 253 bytes", dir252 + "e\\q.exe", '\\', nullptr, 260, false, ""},
    {"no separator", "qrbmp", '/', nullptr, 0, false, ""},
    {"empty path", "", '\\', nullptr, 260, false, ""},
};

TEST(OutputPath, MakesThePathBesideTheExecutable) {
  for (const PathCase &c : pathCases) {
    SCOPED_TRACE(c.label);
    char *path = OutputPath_make(c.executable.c_str(), c.separator, c.leadBytes, c.limit, "qr.bmp");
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
  EXPECT_EQ(OutputPath_make(nullptr, '/', nullptr, 0, "qr.bmp"), nullptr);
}

}  // namespace
