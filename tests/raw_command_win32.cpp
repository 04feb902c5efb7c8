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
// delivers it, as UTF-16 code units of four hexadecimal digits each, then a
// space and ARG's bytes as the narrow vector delivers them (in the ANSI code
// page), in hexadecimal, and a line end; "no argument" when there is none.
// Started through --start, it shows how the runtime splits TAIL.
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include <string>

struct StartupInfo {
  int newMode;
};
extern "C" int __cdecl __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***env,
                                      int expandWildcards, StartupInfo *info);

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

int main(int argc, char **argv) {
  int wideCount = 0;
  wchar_t **wideArgs = NULL, **wideEnv = NULL;
  StartupInfo info = {0};
  __wgetmainargs(&wideCount, &wideArgs, &wideEnv, 0, &info);
  if (wideCount == 4 && wcscmp(wideArgs[1], L"--start") == 0) {
    return start(wideArgs[2], wideArgs[3]);
  }
  if (wideCount < 2) {
    puts("no argument");
    return 0;
  }
  for (const wchar_t *at = wideArgs[1]; *at != 0; at++) printf("%04x", (unsigned)*at);
  putchar(' ');
  for (const unsigned char *at = argc >= 2 ? (const unsigned char *)argv[1]
                                           : (const unsigned char *)"";
       *at != 0; at++) {
    printf("%02x", *at);
  }
  puts("");
  return 0;
}
