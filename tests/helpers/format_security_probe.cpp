// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// A format string that is not a literal, which -Werror=format-security must
// refuse to compile: the test hardening_format_security builds this and
// passes only when the compiler refuses it for that reason.
#include <stdio.h>

int main(int argc, char **argv) { return argc > 1 ? printf(argv[1]) : 0; }
