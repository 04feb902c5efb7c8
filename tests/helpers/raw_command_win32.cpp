// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// raw_command --start EXE TAIL: starts EXE with the command line `"EXE" TAIL`,
// TAIL exactly as given (UTF-16, no quoting added), so that a test can hand
// a program a command line that no shell or emulator re-quotes. "%uXXXX" in
// TAIL stands for the UTF-16 code unit XXXX (hexadecimal), so that TAIL can
// hold what no UTF-8 text can carry here, such as a lone surrogate. It waits
// for EXE, whose standard handles it shares, and ends with EXE's exit status.
//
// raw_command ARG: prints ARG as the C runtime's wide argument vector
// delivers it (wmain, linked with -municode), as UTF-16 code units of four
// hexadecimal digits each, then a space and ARG's bytes in the ANSI code page
// (WideCharToMultiByte, as the system makes a narrow command line), in
// hexadecimal, and a line end; "no argument" when there is none.
// Started through --start, it shows how the runtime splits TAIL.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <string>

static std::wstring unescape(const wchar_t *tail) {
  std::wstring out;
  for (const wchar_t *at = tail; *at != 0; at++) {
    if (wcsncmp(at, L"%u", 2) == 0 && wcslen(at) >= 6) {
      out += (wchar_t)wcstoul(std::wstring(at + 2, 4).c_str(), NULL, 16);
      at += 5;
    } else {
      out += *at;
    }
  }
  return out;
}

static int start(const wchar_t *exe, const wchar_t *tail) {
  std::wstring line = std::wstring(L"\"") + exe + L"\" " + unescape(tail);
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(exe, &line[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
    fprintf(stderr, "cannot start: error %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 2;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}

extern "C" int wmain(int argc, wchar_t **argv) {
  if (argc == 4 && wcscmp(argv[1], L"--start") == 0) return start(argv[2], argv[3]);
  if (argc < 2) {
    puts("no argument");
    return 0;
  }
  for (const wchar_t *at = argv[1]; *at != 0; at++) printf("%04x", (unsigned)*at);
  putchar(' ');
  const int size = WideCharToMultiByte(CP_ACP, 0, argv[1], -1, NULL, 0, NULL, NULL);
  std::string narrow(size > 0 ? (size_t)size : 1, '\0');
  if (size <= 0 ||
      WideCharToMultiByte(CP_ACP, 0, argv[1], -1, &narrow[0], size, NULL, NULL) != size) {
    fprintf(stderr, "cannot convert: error %lu\n", GetLastError());
    return 2;
  }
  for (const unsigned char *at = (const unsigned char *)narrow.c_str(); *at != 0; at++) {
    printf("%02x", *at);
  }
  puts("");
  return 0;
}
