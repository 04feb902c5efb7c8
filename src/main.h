// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// The program itself (main.cpp), apart from the entry point that each system
// starts it by.
#ifndef QRBMP_MAIN_H
#define QRBMP_MAIN_H

// The run, which the system's entry point starts with the program's
// arguments and whose result is the exit status. argv[1], if there is one,
// is the text to encode as the user typed it: on Linux main's own argument
// vector, the bytes of each argument; on Windows wmain's (in
// platform_win32.cpp), the arguments as the C runtime splits the command
// line (UTF-16), each in UTF-8, a surrogate that is not half of a pair
// becoming U+FFFD, or NULL where memory ran out for it; the ANSI code page
// plays no part.
int Qrbmp_run(int argc, char **argv);

#endif
