// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The Windows layer's conversions, at lengths and in forms that Wine lets
// through whatever they are (it has no MAX_PATH limit) and that a run under
// it cannot show: the long-path form of every kind of path, the executable's
// path at each size of the buffer that the system is asked with, and the
// arguments in UTF-8.
#include "platform_win32.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "main.h"
#include "platform.h"
#include "text.h"

namespace {

std::wstring units(const wchar_t *wide, size_t length) { return std::wstring(wide, length); }

struct SystemPathCase {
  const char *label;
  std::string path;  // UTF-8 or WTF-8
  std::wstring expected;
};

const std::string longFolder = std::string(300, 'd');
const std::wstring longFolderWide = std::wstring(300, L'd');

const SystemPathCase systemPathCases[] = {
    {"a drive path", "C:\\Apps\\qr.bmp", L"\\\\?\\C:\\Apps\\qr.bmp"},
    {"a lower-case drive letter", "z:\\qr.bmp", L"\\\\?\\z:\\qr.bmp"},
    {"a drive's root", "D:\\", L"\\\\?\\D:\\"},
    {"a drive path longer than MAX_PATH", "C:\\" + longFolder + "\\" + longFolder + "\\qr.bmp",
     L"\\\\?\\C:\\" + longFolderWide + L"\\" + longFolderWide + L"\\qr.bmp"},
    {"a share", "\\\\server\\share\\qr.bmp", L"\\\\?\\UNC\\server\\share\\qr.bmp"},
    {"a share's folder longer than MAX_PATH", "\\\\s\\x\\" + longFolder + "\\qr.bmp",
     L"\\\\?\\UNC\\s\\x\\" + longFolderWide + L"\\qr.bmp"},
    {"a long-form drive path", "\\\\?\\C:\\Apps\\qr.bmp", L"\\\\?\\C:\\Apps\\qr.bmp"},
    {"a long-form share", "\\\\?\\UNC\\server\\share\\qr.bmp",
     L"\\\\?\\UNC\\server\\share\\qr.bmp"},
    {"a device path", "\\\\.\\C:\\qr.bmp", L"\\\\.\\C:\\qr.bmp"},
    {"a relative path", "out\\qr.bmp", L"out\\qr.bmp"},
    {"a bare name", "qr.bmp", L"qr.bmp"},
    {"relative to a drive's current folder", "C:qr.bmp", L"C:qr.bmp"},
    {"relative to the current drive's root", "\\Apps\\qr.bmp", L"\\Apps\\qr.bmp"},
    {"forward slashes after a drive", "C:/Apps/qr.bmp", L"C:/Apps/qr.bmp"},
    {"forward slashes for a share", "//server/share/qr.bmp", L"//server/share/qr.bmp"},
    {"a digit before the colon", "1:\\qr.bmp", L"1:\\qr.bmp"},
    {"a colon alone", ":\\qr.bmp", L":\\qr.bmp"},
    {"a single backslash then a question mark", "\\?\\C:\\qr.bmp", L"\\?\\C:\\qr.bmp"},
    {"empty", "", L""},
    {"names beyond ASCII", "C:\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x98\x80.bmp",
     L"\\\\?\\C:\\\x65E5\x672C\\\xD83D\xDE00.bmp"},
    {"a name holding a lone surrogate (WTF-8)", "\\\\s\\x\\a\xED\xA0\x80.bmp",
     L"\\\\?\\UNC\\s\\x\\a\xD800.bmp"},
};

TEST(WindowsSystemPath, TakesTheLongFormWhereTheSystemReadsIt) {
  for (const SystemPathCase &c : systemPathCases) {
    SCOPED_TRACE(c.label);
    size_t length = 12345;
    wchar_t *wide = SystemPath_make(c.path.c_str(), &length);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(units(wide, length), c.expected);
    EXPECT_EQ(wide[length], L'\0');
    free(wide);
  }
}

TEST(WindowsSystemPath, RefusesBytesThatAreNotUtf8) {
  const char *paths[] = {
      "C:\\gr\xFC\xDF"
      "e.bmp",
      "\\\\s\\x\\\xE6\x97", "qr\xC0\xAF.bmp"};
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    size_t length = 0;
    EXPECT_EQ(SystemPath_make(path, &length), nullptr);
  }
}

// The system that ExecutablePath_read asks, reporting `reportedPath` as
// GetModuleFileNameW does since Windows Vista: a path that does not fit is
// cut to size - 1 units and a terminator, the result is `size` and the last
// error ERROR_INSUFFICIENT_BUFFER. The units past the terminator are
// filled, so that a conversion that read past it would show; the largest
// size asked for is kept.
std::wstring reportedPath;
bool reportFailure = false;
DWORD largestSize = 0;

DWORD fakeModuleFileName(wchar_t *buffer, DWORD size) {
  if (size > largestSize) largestSize = size;
  if (reportFailure) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  for (DWORD i = 0; i < size; i++) buffer[i] = L'#';
  if (reportedPath.size() < size) {
    memcpy(buffer, reportedPath.data(), reportedPath.size() * sizeof *buffer);
    buffer[reportedPath.size()] = L'\0';
    return (DWORD)reportedPath.size();
  }
  if (size > 0) {
    memcpy(buffer, reportedPath.data(), (size - 1) * sizeof *buffer);
    buffer[size - 1] = L'\0';
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// A path of `length` units: a drive, folders of up to 200 units and the name
// `name` at the end.
std::wstring pathOfLength(size_t length, const std::wstring &name) {
  std::wstring path = L"C:";
  while (path.size() + 1 + name.size() < length) {
    const size_t room = length - path.size() - 1 - name.size() - 1;
    path += L"\\" + std::wstring(room < 200 ? room : 200, L'f');
  }
  path += L"\\" + name;
  path.resize(length, L'x');
  return path;
}

std::string utf8(const std::wstring &ascii) { return std::string(ascii.begin(), ascii.end()); }

TEST(WindowsExecutablePath, GrowsTheBufferUntilThePathFits) {
  // The buffer starts at MAX_PATH (260) units and doubles: 520, 1040, ...,
  // 16640, then the longest, 32768. A path fits a buffer with a unit to
  // spare for the terminator, so each length at or one past a buffer's size
  // needs the next one.
  const size_t lengths[] = {1,    3,    259,   260,   261,   519,   520,   521,  1039,
                            1040, 1041, 16639, 16640, 16641, 32766, 32767, 20000};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    reportedPath = pathOfLength(length, L"qrbmp.exe");
    reportFailure = false;
    largestSize = 0;
    char *path = ExecutablePath_read(fakeModuleFileName);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(strlen(path), length);
    EXPECT_TRUE(std::string(path) == utf8(reportedPath));
    EXPECT_LE(largestSize, 32768u);
    free(path);
  }
}

TEST(WindowsExecutablePath, KeepsEveryUnitOfTheName) {
  // Units beyond ASCII take more bytes in UTF-8 than units in UTF-16; a
  // lone surrogate stays itself (WTF-8), so that the path names the same
  // file again. Each name is put at the end of a path that just fills the
  // first buffer and of one that just misses it.
  const struct {
    const char *label;
    std::wstring name;
    std::string utf8;
  } cases[] = {
      {"ASCII", L"qrbmp.exe", "qrbmp.exe"},
      {"Japanese", L"\x65E5\x672C.exe", "\xE6\x97\xA5\xE6\x9C\xAC.exe"},
      {"a surrogate pair", L"\xD83D\xDE00.exe", "\xF0\x9F\x98\x80.exe"},
      {"a lone high surrogate", L"a\xD800.exe", "a\xED\xA0\x80.exe"},
      {"a lone low surrogate at the end", L"a.exe\xDC00", "a.exe\xED\xB0\x80"},
  };
  for (const auto &c : cases) {
    for (size_t length : {(size_t)259, (size_t)260}) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(length) + " units");
      reportedPath = pathOfLength(length - c.name.size(), L"") + c.name;
      ASSERT_EQ(reportedPath.size(), length);
      reportFailure = false;
      char *path = ExecutablePath_read(fakeModuleFileName);
      ASSERT_NE(path, nullptr);
      const std::string folder = utf8(reportedPath.substr(0, length - c.name.size()));
      EXPECT_TRUE(std::string(path) == folder + c.utf8);
      free(path);
    }
  }
}

TEST(WindowsExecutablePath, GivesNothingForAPathItCannotHaveWhole) {
  const struct {
    const char *label;
    size_t length;  // of the path the system reports
    bool failure;   // the system reports a failure instead
  } cases[] = {
      {"longer than the longest buffer by one", 32768, false},
      {"far longer", 70000, false},
      {"the system fails", 10, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    reportedPath = pathOfLength(c.length, L"qrbmp.exe");
    reportFailure = c.failure;
    largestSize = 0;
    EXPECT_EQ(ExecutablePath_read(fakeModuleFileName), nullptr);
    EXPECT_LE(largestSize, 32768u);
  }
  reportFailure = false;
}

TEST(WindowsExecutablePath, IsTheRunningExecutable) {
  // The real system: the test program's own path, as the system reports it
  // with room to spare.
  std::vector<wchar_t> own(32768);
  const DWORD length = GetModuleFileNameW(NULL, own.data(), (DWORD)own.size());
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, own.size());
  char *path = Platform_executablePath();
  ASSERT_NE(path, nullptr);
  size_t units = 0;
  wchar_t *back = Text_toUtf16("", path, &units);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::wstring(back, units), std::wstring(own.data(), length));
  free(back);
  free(path);
}

// What the run (main.cpp's, not linked here) was handed by wmain: the
// arguments up to argc, each or NULL, and whether a NULL came after them.
struct Handed {
  int argc = -1;
  std::vector<std::string> arguments;
  std::vector<bool> null;
  bool terminated = false;
} handed;

}  // namespace

int Qrbmp_run(int argc, char **argv) {
  handed = Handed();
  handed.argc = argc;
  for (int i = 0; i < argc; i++) {
    handed.null.push_back(argv[i] == nullptr);
    handed.arguments.push_back(argv[i] == nullptr ? "" : argv[i]);
  }
  handed.terminated = argv[argc] == nullptr;
  return 40 + argc;
}

namespace {

struct ArgumentsCase {
  const char *label;
  std::vector<std::wstring> argv;  // UTF-16
  std::vector<std::string> utf8;
};

const ArgumentsCase argumentsCases[] = {
    {"the program alone", {L"qrbmp.exe"}, {"qrbmp.exe"}},
    {"ASCII", {L"qrbmp.exe", L"Hello, world"}, {"qrbmp.exe", "Hello, world"}},
    {"an empty argument", {L"qrbmp.exe", L""}, {"qrbmp.exe", ""}},
    {"Latin-1, the euro sign and a full-width backslash",
     {L"qrbmp.exe",
      L"gr\xFC\xDF"
      L"e \x20AC \xFF3C"},
     {"qrbmp.exe",
      "gr\xC3\xBC\xC3\x9F"
      "e \xE2\x82\xAC \xEF\xBC\xBC"}},
    {"CJK",
     {L"\x65E5\x672C.exe", L"\x6F22\x5B57"},
     {"\xE6\x97\xA5\xE6\x9C\xAC.exe", "\xE6\xBC\xA2\xE5\xAD\x97"}},
    {"surrogate pairs",
     {L"qrbmp.exe", L"\xD83D\xDE00\xDBFF\xDFFF"},
     {"qrbmp.exe", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"}},
    {"lone surrogates become U+FFFD",
     {L"qrbmp.exe",
      L"a\xD800"
      L"b",
      L"\xDC00", L"z\xDBFF", L"\xDE00\xD83D"},
     {"qrbmp.exe",
      "a\xEF\xBF\xBD"
      "b",
      "\xEF\xBF\xBD", "z\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}},
    {"a high surrogate before a pair",
     {L"qrbmp.exe", L"\xD800\xD83D\xDE00"},
     {"qrbmp.exe", "\xEF\xBF\xBD\xF0\x9F\x98\x80"}},
    {"more arguments than the run looks at",
     {L"qrbmp.exe", L"one", L"two", L"three"},
     {"qrbmp.exe", "one", "two", "three"}},
};

// Starts wmain with `argv` and checks what the run was handed, and that
// the run's status is wmain's.
void expectHanded(const std::vector<std::wstring> &argv, const std::vector<std::string> &utf8) {
  std::vector<std::wstring> copies = argv;
  std::vector<wchar_t *> vector;
  for (std::wstring &argument : copies) vector.push_back(&argument[0]);
  vector.push_back(nullptr);
  const int argc = (int)argv.size();
  EXPECT_EQ(wmain(argc, vector.data()), 40 + argc);
  ASSERT_EQ(handed.argc, argc);
  EXPECT_TRUE(handed.terminated);
  for (int i = 0; i < argc; i++) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(handed.null[(size_t)i]);
    EXPECT_TRUE(handed.arguments[(size_t)i] == utf8[(size_t)i]);
  }
}

TEST(WindowsArguments, ReachTheRunInUtf8) {
  for (const ArgumentsCase &c : argumentsCases) {
    SCOPED_TRACE(c.label);
    expectHanded(c.argv, c.utf8);
  }
}

TEST(WindowsArguments, ReachTheRunWholeAtTheLongestCommandLine) {
  // A command line holds at most 32767 units: one argument of that length,
  // of pairs with a lone surrogate at the very end, and one of CJK.
  std::wstring pairs, cjk;
  std::string pairsUtf8, cjkUtf8;
  for (int i = 0; i < 16383; i++) pairs += L"\xD83D\xDE00", pairsUtf8 += "\xF0\x9F\x98\x80";
  pairs += L"\xD83D", pairsUtf8 += "\xEF\xBF\xBD";
  for (int i = 0; i < 32767; i++) cjk += L"\x65E5", cjkUtf8 += "\xE6\x97\xA5";
  expectHanded({L"qrbmp.exe", pairs}, {"qrbmp.exe", pairsUtf8});
  expectHanded({L"qrbmp.exe", cjk}, {"qrbmp.exe", cjkUtf8});
}

}  // namespace
