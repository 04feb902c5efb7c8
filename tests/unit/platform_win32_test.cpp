// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The Windows layer's conversions, at lengths and in forms that Wine lets
// through whatever they are (it has no MAX_PATH limit) and that a run under
// it cannot show: the long-path form of every kind of path, the executable's
// path at each size of the buffer that the system is asked with, and the
// arguments in UTF-8; and the requests that the replace hands the system
// (the rename, the create, the delete mark, the rights), read as the
// documented structures are laid out, since Wine takes them where Windows
// would not.
#include "platform_win32.h"

#include <gtest/gtest.h>
// After windows.h (by platform_win32.h), which it needs.
#include <sddl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "main.h"
#include "platform.h"
#include "platform_names.h"
#include "test_folder.h"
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

// The long-path form of a drive path and the UTF-16 form of every kind of
// scalar value, each against a model of its own: a drive letter is an ASCII
// letter of either case (Naming Files, Paths, and Namespaces), nothing else;
// UTF-16 and WTF-8 as their definitions give them.
namespace {

TEST(WindowsSystemPath, TakesTheLongFormForEveryDriveLetterAlone) {
  // Every first byte from 0x01 to 0x7F before ":\", ":" and ":/": only a
  // letter before ":\" makes a full drive path.
  for (int first = 1; first < 0x80; first++) {
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    for (const char *rest : {":\\qr.bmp", ":qr.bmp", ":/qr.bmp", ":\\"}) {
      const std::string path = std::string(1, (char)first) + rest;
      SCOPED_TRACE(path);
      const std::wstring wide(path.begin(), path.end());
      const bool full = letter && rest[1] == '\\';
      size_t length = 0;
      wchar_t *made = SystemPath_make(path.c_str(), &length);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(units(made, length), full ? L"\\\\?\\" + wide : wide);
      free(made);
    }
  }
}

TEST(WindowsSystemPath, KeepsEveryLengthAroundTheLimits) {
  // MAX_PATH (260) and the longest path (32,767 units): the form is the same
  // at every length, each unit kept, the terminator after them.
  const size_t lengths[] = {258, 259, 260, 261, 262, 32765, 32766, 32767, 32768};
  for (const char *start : {"C:\\", "\\\\s\\x\\", "rel\\", "\\\\?\\C:\\"}) {
    for (size_t length : lengths) {
      SCOPED_TRACE(std::string(start) + " " + std::to_string(length));
      std::string path = start;
      while (path.size() < length) path += path.size() % 100 == 0 ? '\\' : 'n';
      size_t made = 0;
      wchar_t *wide = SystemPath_make(path.c_str(), &made);
      ASSERT_NE(wide, nullptr);
      const std::wstring expected =
          path[1] == ':'    ? L"\\\\?\\" + std::wstring(path.begin(), path.end())
          : path[2] == '?'  ? std::wstring(path.begin(), path.end())
          : path[0] == '\\' ? L"\\\\?\\UNC\\" + std::wstring(path.begin() + 2, path.end())
                            : std::wstring(path.begin(), path.end());
      EXPECT_TRUE(units(wide, made) == expected);
      EXPECT_EQ(wide[made], L'\0');
      free(wide);
    }
  }
}

// The model: the UTF-16 units of a scalar value (a surrogate stands for
// itself), and its UTF-8 bytes (a surrogate's three bytes in WTF-8).
std::wstring utf16Of(uint32_t scalar) {
  if (scalar < 0x10000) return std::wstring(1, (wchar_t)scalar);
  const uint32_t v = scalar - 0x10000;
  return {(wchar_t)(0xD800 | (v >> 10)), (wchar_t)(0xDC00 | (v & 0x3FF))};
}

std::string utf8Of(uint32_t scalar) {
  std::string out;
  int continuation = scalar < 0x80 ? 0 : scalar < 0x800 ? 1 : scalar < 0x10000 ? 2 : 3;
  static const unsigned char leads[] = {0x00, 0xC0, 0xE0, 0xF0};
  out += (char)(leads[continuation] | (scalar >> (6 * continuation)));
  for (int i = continuation - 1; i >= 0; i--) out += (char)(0x80 | ((scalar >> (6 * i)) & 0x3F));
  return out;
}

bool isSurrogate(uint32_t scalar) { return scalar >= 0xD800 && scalar <= 0xDFFF; }

const uint32_t boundaryScalars[] = {0x01,   0x7F,   0x80,    0x7FF,   0x800,   0xD7FF,
                                    0xD800, 0xDBFF, 0xDC00,  0xDFFF,  0xE000,  0xFFFD,
                                    0xFFFE, 0xFFFF, 0x10000, 0x10001, 0xFFFFF, 0x10FFFF};

TEST(WindowsUtf16, EveryBoundaryScalarCrossesBothWays) {
  // Each scalar alone, and between ASCII letters, through each conversion
  // of the layer: a path to UTF-16 (SystemPath_make), the executable's path
  // back (ExecutablePath_read, lone surrogates kept) and an argument
  // (wmain, lone surrogates as U+FFFD).
  for (uint32_t scalar : boundaryScalars) {
    for (const char *around : {"", "a"}) {
      SCOPED_TRACE(std::to_string(scalar) + (around[0] ? " between letters" : " alone"));
      const std::string a = around;
      const std::wstring wa(a.begin(), a.end());
      const std::string bytes = a + utf8Of(scalar) + a;
      const std::wstring wide = wa + utf16Of(scalar) + wa;

      size_t length = 0;
      wchar_t *made = SystemPath_make(bytes.c_str(), &length);
      ASSERT_NE(made, nullptr);
      EXPECT_TRUE(units(made, length) == wide);
      free(made);

      reportedPath = wide;
      reportFailure = false;
      char *path = ExecutablePath_read(fakeModuleFileName);
      ASSERT_NE(path, nullptr);
      EXPECT_TRUE(std::string(path) == bytes);
      free(path);

      const std::string replaced = a + utf8Of(isSurrogate(scalar) ? 0xFFFD : scalar) + a;
      expectHanded({L"qrbmp.exe", wide}, {"qrbmp.exe", replaced});
    }
  }
}

TEST(WindowsUtf16, SurrogatesPairOnlyHighThenLow) {
  // Every order of the halves' boundaries: a high one (D800..DBFF) then a
  // low one (DC00..DFFF) is a pair; any other neighbours are lone, each
  // kept (WTF-8) or replaced (U+FFFD), and U+0000 ends the units.
  const uint32_t highs[] = {0xD800, 0xDBFF}, lows[] = {0xDC00, 0xDFFF};
  std::vector<std::vector<uint32_t>> sequences;
  for (uint32_t h : highs) {
    for (uint32_t l : lows) {
      sequences.push_back({h, l});
      sequences.push_back({l, h});
      sequences.push_back({h, h, l});
      sequences.push_back({h, l, l});
      sequences.push_back({'a', h, 'b', l});
    }
    sequences.push_back({h});
    sequences.push_back({h, 0, 0xDC00});
  }
  for (uint32_t l : lows) sequences.push_back({l});
  for (const std::vector<uint32_t> &sequence : sequences) {
    std::wstring wide;
    for (uint32_t unit : sequence) wide += (wchar_t)unit;
    std::string kept, replaced;
    std::string trace;
    for (size_t i = 0; i < sequence.size() && sequence[i] != 0; i++) {
      trace += std::to_string(sequence[i]) + " ";
      const uint32_t unit = sequence[i];
      const bool paired = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < sequence.size() &&
                          sequence[i + 1] >= 0xDC00 && sequence[i + 1] <= 0xDFFF;
      if (paired) {
        const uint32_t scalar = 0x10000 + ((unit - 0xD800) << 10) + (sequence[i + 1] - 0xDC00);
        kept += utf8Of(scalar), replaced += utf8Of(scalar);
        i++;
      } else {
        kept += utf8Of(unit), replaced += utf8Of(isSurrogate(unit) ? 0xFFFD : unit);
      }
    }
    SCOPED_TRACE(trace);
    const std::wstring terminated = wide.substr(0, wide.find(L'\0'));
    reportedPath = terminated;
    reportFailure = false;
    char *path = ExecutablePath_read(fakeModuleFileName);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(std::string(path) == kept);
    free(path);
    expectHanded({L"qrbmp.exe", terminated}, {"qrbmp.exe", replaced});
    // And back: the kept form names the same units again.
    size_t length = 0;
    wchar_t *made = SystemPath_make(kept.c_str(), &length);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(units(made, length) == terminated);
    free(made);
  }
}

TEST(WindowsUtf16, RefusesWhatNamesNoScalar) {
  // Beyond U+10FFFF, overlong forms (U+0000 as C0 80 among them), a lead or
  // a continuation alone, and a sequence cut short.
  const char *paths[] = {"\xF4\x90\x80\x80",
                         "\xF7\xBF\xBF\xBF",
                         "\xC0\x80",
                         "\xC1\xBF",
                         "\xE0\x9F\xBF",
                         "\xF0\x8F\xBF\xBF",
                         "\x80",
                         "\xBF",
                         "a\xC2",
                         "\xE0\xA0",
                         "\xF0\x90\x80",
                         "\xF8\x88\x80\x80\x80",
                         "\xFE",
                         "\xFF",
                         "\xED\xA0"};
  for (const char *path : paths) {
    SCOPED_TRACE(path);
    size_t length = 0;
    EXPECT_EQ(SystemPath_make(path, &length), nullptr);
  }
}

TEST(WindowsExecutablePath, FitsAtEveryGrowthStep) {
  // Each buffer size asked for (260 doubled up to 16,640, then 32,768) and
  // one unit either side of it, with a surrogate pair ending the path, so
  // that a path taken from a buffer that cut it would end in a lone half.
  std::vector<size_t> lengths;
  for (size_t size = 260; size < 32768; size *= 2) {
    for (size_t length : {size - 2, size - 1, size, size + 1}) lengths.push_back(length);
  }
  for (size_t length : {(size_t)32765, (size_t)32766, (size_t)32767}) lengths.push_back(length);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    reportedPath = pathOfLength(length - 2, L"") + L"\xD83D\xDE00";
    ASSERT_EQ(reportedPath.size(), length);
    reportFailure = false;
    largestSize = 0;
    char *path = ExecutablePath_read(fakeModuleFileName);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(std::string(path) == utf8(reportedPath.substr(0, length - 2)) + "\xF0\x9F\x98\x80");
    // The smallest buffer that holds it with its terminator, as the sizes go.
    size_t needed = 260;
    while (needed <= length && needed < 32768) needed = needed * 2 < 32768 ? needed * 2 : 32768;
    EXPECT_EQ(largestSize, needed);
    free(path);
  }
}

}  // namespace

// The requests of the replace, read as Windows reads them: each structure's
// fields at the offsets and of the sizes that the documented layout gives on
// x64 (winbase.h's FILE_RENAME_INFO, FILE_DISPOSITION_INFO), and the values
// of the flags as the Windows SDK defines them, written out here as numbers.
namespace {

template <typename T>
T fieldAt(const void *block, size_t offset) {
  T value;
  memcpy(&value, (const uint8_t *)block + offset, sizeof value);
  return value;
}

TEST(WindowsRequests, RenameRequestIsTheDocumentedStructure) {
  // { BOOLEAN ReplaceIfExists (in a union with DWORD Flags); HANDLE
  // RootDirectory; DWORD FileNameLength; WCHAR FileName[1]; }: 0, 8, 16,
  // 20, 24 bytes in all. FileNameLength is the name's size in bytes without
  // its NUL; FileName is NUL-terminated, and the block holds both.
  ASSERT_EQ(sizeof(void *), 8u);
  EXPECT_EQ(offsetof(FILE_RENAME_INFO, RootDirectory), 8u);
  EXPECT_EQ(offsetof(FILE_RENAME_INFO, FileNameLength), 16u);
  EXPECT_EQ(offsetof(FILE_RENAME_INFO, FileName), 20u);
  EXPECT_EQ(sizeof(FILE_RENAME_INFO), 24u);
  const size_t lengths[] = {0, 1, 2, 3, 10, 259, 260, 261, 32766, 32767};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::wstring target = L"\\\\?\\C:\\";
    while (target.size() < length) target += (wchar_t)(0x4E00 + target.size() % 200);
    target.resize(length);
    DWORD size = 0;
    FILE_RENAME_INFO *request = RenameRequest_make(target.c_str(), length, &size);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(fieldAt<uint8_t>(request, 0), 1u);   // TRUE: replace
    EXPECT_EQ(fieldAt<uint64_t>(request, 8), 0u);  // no root directory
    const uint32_t nameBytes = fieldAt<uint32_t>(request, 16);
    EXPECT_EQ(nameBytes, 2 * length);
    EXPECT_GE(size, 20 + nameBytes + 2);
    EXPECT_GE(size, 24u);
    EXPECT_LE(size, 24 + 2 * length + 2);
    std::wstring name(length, L'#');
    memcpy(&name[0], (const uint8_t *)request + 20, 2 * length);
    EXPECT_TRUE(name == target);
    EXPECT_EQ(fieldAt<uint16_t>(request, 20 + nameBytes), 0u);
    free(request);
  }
}

TEST(WindowsRequests, DispositionRequestIsOneBoolean) {
  // { BOOLEAN DeleteFile; }: TRUE (1) marks the file, FALSE (0) lifts it.
  EXPECT_EQ(sizeof(FILE_DISPOSITION_INFO), 1u);
  for (bool mark : {true, false}) {
    FILE_DISPOSITION_INFO request = DispositionRequest_make(mark);
    EXPECT_EQ(fieldAt<uint8_t>(&request, 0), mark ? 1u : 0u);
  }
}

TEST(WindowsRequests, CreateRequestMakesOnlyANewFileNoOneElseOpens) {
  // CREATE_NEW (1): fails where the name is taken, never opening, let alone
  // emptying, what has it (CREATE_ALWAYS is 2, OPEN_ALWAYS 4). No sharing
  // (0). GENERIC_WRITE 0x40000000 and DELETE 0x10000, no reading
  // (GENERIC_READ 0x80000000); WRITE_DAC 0x40000 and WRITE_OWNER 0x80000
  // where the old picture's rights are given, else neither.
  // FILE_ATTRIBUTE_NORMAL 0x80, no flag beyond it.
  for (bool givesRights : {false, true}) {
    SCOPED_TRACE(givesRights);
    const CreateRequest request = CreateRequest_make(givesRights);
    EXPECT_EQ(request.disposition, 1u);
    EXPECT_EQ(request.shareMode, 0u);
    EXPECT_EQ(request.flags, 0x80u);
    const uint32_t expected = 0x40000000u | 0x10000u | (givesRights ? 0x40000u | 0x80000u : 0u);
    EXPECT_EQ(request.access, expected);
  }
}

TEST(WindowsRequests, TheDaclKeepsWhetherItInherits) {
  // Every control word: DACL_SECURITY_INFORMATION (4), and
  // PROTECTED_DACL_SECURITY_INFORMATION (0x80000000) where SE_DACL_PROTECTED
  // (0x1000) is set, else UNPROTECTED_DACL_SECURITY_INFORMATION
  // (0x20000000), never both, nothing else (no owner, group or SACL).
  for (uint32_t control = 0; control <= 0xFFFF; control++) {
    const uint32_t expected = 4u | ((control & 0x1000u) != 0 ? 0x80000000u : 0x20000000u);
    const uint32_t flags = RightsRequest_daclFlags((SECURITY_DESCRIPTOR_CONTROL)control);
    if (flags != expected) {
      ADD_FAILURE() << "control " << control << ": " << flags << ", not " << expected;
      break;
    }
  }
}

// A folder of a test's own holding qr.bmp, and what it holds afterwards.
struct Picture {
  std::filesystem::path folder;
  std::filesystem::path path;
};

Picture Picture_make(const char *label) {
  Picture picture;
  picture.folder = TestFolder_make(label);
  picture.path = picture.folder / L"qr.bmp";
  return picture;
}

std::string utf8Path(const std::filesystem::path &path) {
  char *made = Text_fromUtf16(path.c_str(), TEXT_KEEP_LONE_SURROGATES);
  const std::string out = made == nullptr ? "" : made;
  free(made);
  return out;
}

std::string contents(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(none)";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool put(const std::filesystem::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return (bool)out;
}

std::set<std::wstring> names(const std::filesystem::path &folder) {
  std::set<std::wstring> found;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    found.insert(entry.path().filename().wstring());
  }
  return found;
}

PlatformReplaceResult replace(const Picture &picture, const std::string &bytes,
                              const SystemCalls *calls) {
  const PlatformBlock block = {bytes.data(), bytes.size()};
  return ReplaceFile_write(utf8Path(picture.path).c_str(), &block, 1, calls);
}

// The name that the open file `handle` has, from the system.
std::wstring nameOf(HANDLE handle) {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), (DWORD)buffer.size(), 0);
  if (length == 0 || length >= buffer.size()) return L"";
  return std::filesystem::path(std::wstring(buffer.data(), length)).filename().wstring();
}

// What the new file's DACL reads as, asked after a refused one.
enum NewDacl {
  NEW_DACL_SAME,     // the old picture's, as where every file has the same
  NEW_DACL_OTHER,    // another: everyone let in
  NEW_DACL_REFUSED,  // not readable
};

// The security calls that the replace is handed in these tests: each
// records what it is asked, on which file and when, and answers as the
// case says; a reading of the old picture asks the system and may mark the
// descriptor it gives as protected, a giving asks the system where it is
// to succeed.
struct SecurityLog {
  // What the case says.
  DWORD getAnswer = ERROR_SUCCESS;
  bool markProtected = false;
  DWORD daclAnswer = ERROR_SUCCESS;
  DWORD ownerAnswer = ERROR_SUCCESS;
  NewDacl newDacl = NEW_DACL_SAME;
  std::filesystem::path picture;
  std::string oldBytes;
  // What the calls were asked.
  int gets = 0;  // of the old picture
  std::wstring getName;
  SECURITY_INFORMATION getFlags = 0;
  PACL daclGiven = nullptr;
  PSID ownerGiven = nullptr;
  int newGets = 0;  // of the new file, after a refusal
  SECURITY_INFORMATION newGetFlags = 0;
  struct Set {
    std::wstring name;
    SECURITY_INFORMATION flags;
    PSID owner;
    PSID group;
    PACL dacl;
    PACL sacl;
    bool beforeTheMove;   // qr.bmp held the old bytes
    bool beforeAnyWrite;  // the new file's position was 0
  };
  std::vector<Set> sets;
  // The steps, in order: "dacl", "owner" (SetSecurityInfo), "mark",
  // "unmark", "rename" (SetFileInformationByHandle), with the rename
  // request's bytes as the call was handed them and the size it was told.
  std::vector<std::string> steps;
  std::vector<uint8_t> renameBytes;
  DWORD renameSize = 0;
  std::vector<DWORD> dispositionSizes;
} securityLog;

// The old picture's descriptor as the system reads it, through a handle of
// the test's own.
DWORD oldDescriptor(PACL *dacl, PSECURITY_DESCRIPTOR *descriptor) {
  const HANDLE old = CreateFileW(securityLog.picture.c_str(), READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                 OPEN_EXISTING, 0, NULL);
  if (old == INVALID_HANDLE_VALUE) return GetLastError();
  const DWORD answer = GetSecurityInfo(old, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL,
                                       dacl, NULL, descriptor);
  CloseHandle(old);
  return answer;
}

// A descriptor whose DACL lets everyone in (SDDL D:(A;;FA;;;WD)), in a
// block released with LocalFree.
DWORD everyoneDescriptor(PACL *dacl, PSECURITY_DESCRIPTOR *descriptor) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1,
                                                            descriptor, NULL))
    return GetLastError();
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted);
  return ERROR_SUCCESS;
}

DWORD WINAPI loggedGet(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION flags, PSID *owner,
                       PSID *group, PACL *dacl, PACL *sacl, PSECURITY_DESCRIPTOR *descriptor) {
  if (type != SE_FILE_OBJECT || group != nullptr || sacl != nullptr) return ERROR_INVALID_PARAMETER;
  const std::wstring name = nameOf(handle);
  if (name != L"qr.bmp") {
    securityLog.newGets++;
    securityLog.newGetFlags = flags;
    if (owner != nullptr) *owner = nullptr;
    switch (securityLog.newDacl) {
      case NEW_DACL_SAME:
        return oldDescriptor(dacl, descriptor);
      case NEW_DACL_OTHER:
        return everyoneDescriptor(dacl, descriptor);
      case NEW_DACL_REFUSED:
        return ERROR_ACCESS_DENIED;
    }
  }
  securityLog.gets++;
  securityLog.getName = name;
  securityLog.getFlags = flags;
  if (securityLog.getAnswer != ERROR_SUCCESS) return securityLog.getAnswer;
  const DWORD answer = GetSecurityInfo(handle, type, flags, owner, group, dacl, sacl, descriptor);
  if (answer != ERROR_SUCCESS) return answer;
  if (securityLog.markProtected) {
    SetSecurityDescriptorControl(*descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  }
  securityLog.daclGiven = dacl == nullptr ? nullptr : *dacl;
  securityLog.ownerGiven = owner == nullptr ? nullptr : *owner;
  return ERROR_SUCCESS;
}

DWORD WINAPI loggedSet(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION flags, PSID owner,
                       PSID group, PACL dacl, PACL sacl) {
  LARGE_INTEGER position = {};
  const LARGE_INTEGER none = {};
  SetFilePointerEx(handle, none, &position, FILE_CURRENT);
  securityLog.sets.push_back({nameOf(handle), flags, owner, group, dacl, sacl,
                              contents(securityLog.picture) == securityLog.oldBytes,
                              position.QuadPart == 0});
  securityLog.steps.push_back((flags & DACL_SECURITY_INFORMATION) != 0 ? "dacl" : "owner");
  if (type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  const DWORD answer =
      (flags & DACL_SECURITY_INFORMATION) != 0 ? securityLog.daclAnswer : securityLog.ownerAnswer;
  if (answer != ERROR_SUCCESS) return answer;
  return SetSecurityInfo(handle, type, flags, owner, group, dacl, sacl);
}

// FileRenameInfo is 3 and FileDispositionInfo 4 in FILE_INFO_BY_HANDLE_CLASS.
BOOL WINAPI loggedSetInformation(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID request,
                                 DWORD size) {
  if ((int)kind == 4) {
    securityLog.dispositionSizes.push_back(size);
    securityLog.steps.push_back(*(const uint8_t *)request != 0 ? "mark" : "unmark");
  } else if ((int)kind == 3) {
    securityLog.steps.push_back("rename");
    securityLog.renameSize = size;
    securityLog.renameBytes.assign((const uint8_t *)request, (const uint8_t *)request + size);
  } else {
    securityLog.steps.push_back("class " + std::to_string((int)kind));
  }
  return SetFileInformationByHandle(handle, kind, request, size);
}

const SystemCalls loggedCalls = {loggedGet, loggedSet, loggedSetInformation};

struct RightsCase {
  const char *label;
  bool oldPicture;
  DWORD getAnswer;
  bool markProtected;
  DWORD daclAnswer;
  NewDacl newDacl;  // read back after a refused DACL
  DWORD ownerAnswer;
  bool replaced;  // else refused: Unable to open file, the old picture kept
};

const RightsCase rightsCases[] = {
    {"no old picture: the folder's rights", false, ERROR_SUCCESS, false, ERROR_SUCCESS,
     NEW_DACL_OTHER, ERROR_SUCCESS, true},
    {"an old picture whose DACL inherits", true, ERROR_SUCCESS, false, ERROR_SUCCESS,
     NEW_DACL_OTHER, ERROR_SUCCESS, true},
    {"an old picture whose DACL is protected", true, ERROR_SUCCESS, true, ERROR_SUCCESS,
     NEW_DACL_OTHER, ERROR_SUCCESS, true},
    {"an owner that may not be given", true, ERROR_SUCCESS, false, ERROR_SUCCESS, NEW_DACL_OTHER,
     ERROR_INVALID_OWNER, true},
    {"a descriptor that may not be read", true, ERROR_ACCESS_DENIED, false, ERROR_SUCCESS,
     NEW_DACL_SAME, ERROR_SUCCESS, false},
    {"a DACL that may not be given, the new file's another", true, ERROR_SUCCESS, false,
     ERROR_ACCESS_DENIED, NEW_DACL_OTHER, ERROR_SUCCESS, false},
    {"a protected DACL that may not be given, the new file's another", true, ERROR_SUCCESS, true,
     ERROR_ACCESS_DENIED, NEW_DACL_OTHER, ERROR_SUCCESS, false},
    {"a DACL refused, the new file's unreadable", true, ERROR_SUCCESS, false,
     ERROR_INVALID_FUNCTION, NEW_DACL_REFUSED, ERROR_SUCCESS, false},
    {"a DACL refused where every file has the same (Wine on FAT)", true, ERROR_SUCCESS, false,
     ERROR_GEN_FAILURE, NEW_DACL_SAME, ERROR_SUCCESS, true},
};

// What the case's calls were asked: by the log.
void expectAsked(const RightsCase &c) {
  // The old picture's owner and DACL are read through a handle to it.
  EXPECT_EQ(securityLog.gets, c.oldPicture ? 1 : 0);
  if (c.oldPicture) {
    EXPECT_TRUE(securityLog.getName == L"qr.bmp");
    EXPECT_EQ(securityLog.getFlags, (SECURITY_INFORMATION)(0x1 | 0x4));  // owner, DACL
  }
  // The DACL read, given to the new file before a byte is written, with
  // its inheritance kept; where that is refused, the new file's own DACL
  // read back; then the owner, whose refusal changes nothing.
  const bool read = c.oldPicture && c.getAnswer == ERROR_SUCCESS;
  const bool refused = read && c.daclAnswer != ERROR_SUCCESS;
  const bool given = read && (!refused || c.newDacl == NEW_DACL_SAME);
  EXPECT_EQ(securityLog.newGets, refused ? 1 : 0);
  if (refused) {
    EXPECT_EQ(securityLog.newGetFlags, 0x4u);
  }
  ASSERT_EQ(securityLog.sets.size(), !read ? 0u : given ? 2u : 1u);
  if (!read) return;
  const SecurityLog::Set &dacl = securityLog.sets[0];
  EXPECT_EQ(dacl.name.substr(0, 3), L"~qr");
  EXPECT_EQ(dacl.name.size(), 6u);
  EXPECT_EQ(dacl.flags, 0x4u | (c.markProtected ? 0x80000000u : 0x20000000u));
  // Wine too gives a DACL (made from the file's mode), so that this is the
  // old picture's own and not just the null of none.
  EXPECT_NE(securityLog.daclGiven, nullptr);
  EXPECT_EQ(dacl.dacl, securityLog.daclGiven);
  EXPECT_EQ(dacl.owner, nullptr);
  EXPECT_EQ(dacl.group, nullptr);
  EXPECT_EQ(dacl.sacl, nullptr);
  EXPECT_TRUE(dacl.beforeTheMove);
  EXPECT_TRUE(dacl.beforeAnyWrite);
  if (!given) return;
  const SecurityLog::Set &owner = securityLog.sets[1];
  EXPECT_TRUE(owner.name == dacl.name);
  EXPECT_EQ(owner.flags, 0x1u);
  EXPECT_NE(owner.owner, nullptr);
  EXPECT_EQ(owner.owner, securityLog.ownerGiven);
  EXPECT_EQ(owner.dacl, nullptr);
  EXPECT_TRUE(owner.beforeTheMove);
}

TEST(WindowsRights, TheNewFileHasTheOldDaclBeforeTheMove) {
  for (const RightsCase &c : rightsCases) {
    SCOPED_TRACE(c.label);
    const Picture picture = Picture_make("rights");
    ASSERT_FALSE(picture.folder.empty());
    const std::string oldBytes = "the old picture";
    if (c.oldPicture) {
      ASSERT_TRUE(put(picture.path, oldBytes));
    }
    securityLog = SecurityLog();
    securityLog.getAnswer = c.getAnswer;
    securityLog.markProtected = c.markProtected;
    securityLog.daclAnswer = c.daclAnswer;
    securityLog.newDacl = c.newDacl;
    securityLog.ownerAnswer = c.ownerAnswer;
    securityLog.picture = picture.path;
    securityLog.oldBytes = c.oldPicture ? oldBytes : "(none)";

    const PlatformReplaceResult result = replace(picture, "the new picture", &loggedCalls);
    EXPECT_EQ(result, c.replaced ? PLATFORM_REPLACE_OK : PLATFORM_REPLACE_OPEN_FAILED);
    EXPECT_EQ(contents(picture.path), c.replaced ? "the new picture" : securityLog.oldBytes);
    EXPECT_TRUE(names(picture.folder) == (c.oldPicture || c.replaced
                                              ? std::set<std::wstring>{L"qr.bmp"}
                                              : std::set<std::wstring>{}));
    expectAsked(c);
    TestFolder_remove(picture.folder);
  }
}

TEST(WindowsCalls, CarryTheRequestsInOrder) {
  // A replace over an old picture asks, in this order: the delete mark set
  // (FILE_DISPOSITION_INFO, 1 byte, TRUE), the DACL and the owner given,
  // the mark lifted (FALSE), and the rename: FILE_RENAME_INFO as the call
  // is handed it, in the size it is told, with ReplaceIfExists TRUE, no
  // root directory, and the picture's full path in the long form, its
  // length in bytes without the NUL that follows it within that size.
  const Picture picture = Picture_make("calls");
  ASSERT_FALSE(picture.folder.empty());
  ASSERT_TRUE(put(picture.path, "old"));
  securityLog = SecurityLog();
  securityLog.picture = picture.path;
  securityLog.oldBytes = "old";
  EXPECT_EQ(replace(picture, "new", &loggedCalls), PLATFORM_REPLACE_OK);
  EXPECT_EQ(contents(picture.path), "new");
  const std::vector<std::string> steps = {"mark", "dacl", "owner", "unmark", "rename"};
  EXPECT_TRUE(securityLog.steps == steps);
  EXPECT_TRUE(securityLog.dispositionSizes == std::vector<DWORD>(2, 1));

  size_t units = 0;
  wchar_t *target = SystemPath_make(utf8Path(picture.path).c_str(), &units);
  ASSERT_NE(target, nullptr);
  ASSERT_EQ(std::wstring(target, 4), L"\\\\?\\");
  const std::vector<uint8_t> &bytes = securityLog.renameBytes;
  ASSERT_EQ(bytes.size(), (size_t)securityLog.renameSize);
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(fieldAt<uint8_t>(bytes.data(), 0), 1u);
  EXPECT_EQ(fieldAt<uint64_t>(bytes.data(), 8), 0u);
  const uint32_t nameBytes = fieldAt<uint32_t>(bytes.data(), 16);
  EXPECT_EQ(nameBytes, 2 * units);
  ASSERT_GE(bytes.size(), 20 + (size_t)nameBytes + 2);
  std::wstring name(nameBytes / 2, L'#');
  memcpy(&name[0], bytes.data() + 20, nameBytes);
  EXPECT_TRUE(name == std::wstring(target, units));
  EXPECT_EQ(fieldAt<uint16_t>(bytes.data(), 20 + nameBytes), 0u);
  free(target);
  TestFolder_remove(picture.folder);
}

TEST(WindowsRights, TheSystemsOwnCallsReplace) {
  // Through GetSecurityInfo and SetSecurityInfo themselves, which Wine
  // answers (it keeps no DACL given, so what the new file holds shows only
  // on Windows): the replace goes through, nothing left beside it.
  const Picture picture = Picture_make("rights-system");
  ASSERT_FALSE(picture.folder.empty());
  ASSERT_TRUE(put(picture.path, "old"));
  EXPECT_EQ(replace(picture, "new", &SystemCalls_system), PLATFORM_REPLACE_OK);
  EXPECT_EQ(contents(picture.path), "new");
  EXPECT_TRUE(names(picture.folder) == std::set<std::wstring>{L"qr.bmp"});
  TestFolder_remove(picture.folder);
}

// The names that a replace whose seed is `seed` tries, in order.
std::vector<std::wstring> triedNames(uint64_t seed, int count) {
  std::vector<std::wstring> tried;
  for (int i = 0; i < count; i++) {
    char letters[3];
    PlatformNames_randomLetters(&seed, letters, 3);
    tried.push_back(L"~qr" + std::wstring(letters, letters + 3));
  }
  return tried;
}

TEST(WindowsNewFileName, ATakenNameIsNeverTouched) {
  // The seed fixed, the first names that the replace will try are taken by
  // files of someone else's: it takes the next free one, or where all 100
  // that it tries are taken refuses (Unable to open file); either way every
  // taken file keeps its bytes and nothing else is left.
  const uint64_t seed = 0x5EED5EED12345678u;
  for (int taken : {1, 5, 100}) {
    SCOPED_TRACE(taken);
    const Picture picture = Picture_make("names");
    ASSERT_FALSE(picture.folder.empty());
    ASSERT_TRUE(put(picture.path, "old"));
    std::set<std::wstring> expected = {L"qr.bmp"};
    for (const std::wstring &name : triedNames(seed, taken)) {
      ASSERT_TRUE(put(picture.folder / name, "theirs: " + utf8(name)));
      expected.insert(name);
    }
    PlatformNames_fixSeed(seed);
    const PlatformReplaceResult result = replace(picture, "new", &SystemCalls_system);
    PlatformNames_unfixSeed();
    EXPECT_EQ(result, taken < 100 ? PLATFORM_REPLACE_OK : PLATFORM_REPLACE_OPEN_FAILED);
    EXPECT_EQ(contents(picture.path), taken < 100 ? "new" : "old");
    EXPECT_TRUE(names(picture.folder) == expected);
    for (const std::wstring &name : triedNames(seed, taken)) {
      EXPECT_EQ(contents(picture.folder / name), "theirs: " + utf8(name));
    }
    TestFolder_remove(picture.folder);
  }
}

}  // namespace

// A console event that comes while the new file is unmarked (its mark
// lifted for the rename) waits until the file is in place, then ends the
// run: the event is delivered as the console delivers it, a thread started
// at kernel32's CtrlRoutine, from within the rename call, in a process of
// its own (a death test), and the folder is read afterwards.
namespace {

DWORD WINAPI deliverBreak(LPVOID routine) {
  return ((LPTHREAD_START_ROUTINE)routine)((LPVOID)(ULONG_PTR)CTRL_BREAK_EVENT);
}

BOOL WINAPI renameAfterAnEvent(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID request,
                               DWORD size) {
  if ((int)kind == 3) {
    const FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (routine == NULL) ExitProcess(3);
    const HANDLE thread = CreateThread(NULL, 0, deliverBreak, (LPVOID)routine, 0, NULL);
    if (thread == NULL) ExitProcess(4);
    CloseHandle(thread);
    // Time for a handler that does not wait to end the process here.
    Sleep(200);
  }
  return SetFileInformationByHandle(handle, kind, request, size);
}

const SystemCalls eventCalls = {GetSecurityInfo, SetSecurityInfo, renameAfterAnEvent};

TEST(WindowsConsoleEvent, WaitsUntilTheNewFileIsInPlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The folder is made once, by the test, and named to the process that
  // the death test starts, which runs this body again up to the statement.
  wchar_t named[32768] = L"";
  std::filesystem::path folder;
  if (GetEnvironmentVariableW(L"QRBMP_CONSOLE_EVENT_FOLDER", named, 32768) > 0) {
    folder = named;
  } else {
    folder = TestFolder_make("console-event");
    ASSERT_FALSE(folder.empty());
    SetEnvironmentVariableW(L"QRBMP_CONSOLE_EVENT_FOLDER", folder.c_str());
  }
  Picture picture;
  picture.folder = folder;
  picture.path = folder / L"qr.bmp";
  ASSERT_TRUE(put(picture.path, "old"));
  EXPECT_EXIT(
      {
        replace(picture, "new", &eventCalls);
        // The handler ends the process once the replace is done.
        Sleep(10000);
      },
      ::testing::ExitedWithCode((int)STATUS_CONTROL_C_EXIT), "");
  SetEnvironmentVariableW(L"QRBMP_CONSOLE_EVENT_FOLDER", NULL);
  EXPECT_EQ(contents(picture.path), "new");
  EXPECT_TRUE(names(picture.folder) == std::set<std::wstring>{L"qr.bmp"});
  TestFolder_remove(picture.folder);
}

}  // namespace
