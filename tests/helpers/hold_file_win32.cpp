// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// hold_file PATH: opens the existing file PATH for reading with no sharing,
// as another program may hold it, prints "held" and a line end once it has,
// and keeps it open until its standard input ends. Status 1 when the file
// cannot be opened.
#include <stdio.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    printf("cannot open %s: error %lu\n", argv[1], GetLastError());
    return 1;
  }
  puts("held");
  fflush(stdout);
  while (getchar() != EOF) {
  }
  CloseHandle(file);
  return 0;
}
