// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// console_event EVENT PATTERN SIZE COMMAND [ARGUMENT...]: starts COMMAND in
// this console, waits until a file matching PATTERN holds at least SIZE
// bytes (or COMMAND has ended), and delivers EVENT to COMMAND there:
//   ctrl-c      through the console, to every process attached to it, as the
//               key does (this program ignores it);
//   ctrl-break, close
//               the way the console delivers each of its events: a new thread
//               in the process, started at CtrlRoutine with the event's code.
//               Wine's console sends only Ctrl-C (GenerateConsoleCtrlEvent
//               fails for the others) and has no window to close, so these
//               two take that thread directly;
//   terminate   TerminateProcess, status 1: the process ends without running
//               any code of its own, as in a crash.
// COMMAND's first thread is held still (SuspendThread) from that moment until
// COMMAND ends or 100 ms have passed, so that the event finds it where it was
// then, not where it has got to by the time the event arrives, which under
// Wine takes milliseconds. Prints "held at N bytes" (the file's size once the
// thread is held, by which time it may be in place under another name, 0
// then), or "not seen" when COMMAND ended before such a file was there, then
// COMMAND's exit status as "exit 0x%08lx", each with a line end, after
// anything COMMAND printed. Status 2 on bad usage, 1 when something fails.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

static BOOL WINAPI ignoreCtrlC(DWORD event) { return event == CTRL_C_EVENT; }

// The command line for CreateProcess: each argument in double quotes, which
// is exact for arguments without a double quote or a trailing backslash.
static bool commandLine(int count, char **arguments, std::string *line) {
  for (int i = 0; i < count; i++) {
    const size_t length = strlen(arguments[i]);
    if (strchr(arguments[i], '"') != NULL || (length > 0 && arguments[i][length - 1] == '\\'))
      return false;
    *line += (i == 0 ? "\"" : " \"") + std::string(arguments[i]) + "\"";
  }
  return true;
}

// The size of the first file matching `pattern`, or -1 when there is none.
static long long sizeOf(const char *pattern) {
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return -1;
  FindClose(search);
  return (long long)found.nFileSizeHigh << 32 | found.nFileSizeLow;
}

// Whether a file matching `pattern` came to hold `size` bytes before
// `process` ended.
static bool waitForFile(const char *pattern, long long size, HANDLE process) {
  while (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    if (sizeOf(pattern) >= size) return true;
  }
  return false;
}

// System DLLs lie at the same address in every process, so CtrlRoutine's
// address here is its address in the other process too.
static bool startCtrlRoutine(HANDLE process, DWORD event) {
  const FARPROC routine = GetProcAddress(GetModuleHandleA("kernel32.dll"), "CtrlRoutine");
  if (routine == NULL) return false;
  const HANDLE thread = CreateRemoteThread(process, NULL, 0, (LPTHREAD_START_ROUTINE)routine,
                                           (void *)(ULONG_PTR)event, 0, NULL);
  if (thread == NULL) return false;
  CloseHandle(thread);
  return true;
}

int main(int argc, char **argv) {
  if (argc < 5) return 2;
  DWORD event = 0;
  const bool terminate = strcmp(argv[1], "terminate") == 0;
  if (strcmp(argv[1], "ctrl-c") == 0) {
    event = CTRL_C_EVENT;
  } else if (strcmp(argv[1], "ctrl-break") == 0) {
    event = CTRL_BREAK_EVENT;
  } else if (strcmp(argv[1], "close") == 0) {
    event = CTRL_CLOSE_EVENT;
  } else if (!terminate) {
    return 2;
  }
  std::string line;
  if (!commandLine(argc - 4, argv + 4, &line)) return 2;

  // Ctrl-C on for COMMAND, which inherits this setting; ignored here.
  SetConsoleCtrlHandler(NULL, FALSE);
  SetConsoleCtrlHandler(ignoreCtrlC, TRUE);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (!CreateProcessA(NULL, &line[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &child)) {
    printf("cannot start %s: error %lu\n", argv[4], GetLastError());
    return 1;
  }
  if (!waitForFile(argv[2], atoll(argv[3]), child.hProcess)) {
    puts("not seen");
  } else {
    SuspendThread(child.hThread);
    const long long size = sizeOf(argv[2]);
    printf("held at %lld bytes\n", size < 0 ? 0 : size);
    fflush(stdout);
    bool delivered;
    if (terminate) {
      delivered = TerminateProcess(child.hProcess, 1) != 0;
    } else if (event == CTRL_C_EVENT) {
      delivered = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    } else {
      delivered = startCtrlRoutine(child.hProcess, event);
    }
    WaitForSingleObject(child.hProcess, 100);
    ResumeThread(child.hThread);
    // Ctrl-C goes through the console and must be taken; a process that has
    // ended already takes no thread and no end, which is no failure here.
    const bool throughConsole = event == CTRL_C_EVENT && !terminate;
    if (!delivered && (throughConsole || WaitForSingleObject(child.hProcess, 0) != 0)) {
      printf("cannot deliver %s: error %lu\n", argv[1], GetLastError());
      TerminateProcess(child.hProcess, 1);
      return 1;
    }
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  printf("exit 0x%08lx\n", status);
  return 0;
}
