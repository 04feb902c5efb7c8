#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Line and branch coverage of src/ by the Windows build's tests under Wine:
# builds the preset windows-coverage (scripts/build-windows.sh --coverage:
# every program built with --coverage and unoptimised, in
# build-windows/coverage/), runs its unit and end-to-end tests with ctest,
# and reports the counts with gcovr (MinGW-w64's gcov reads them) in
# build-reports/windows-coverage/: index.html (each file's lines and
# branches), summary.txt (the summary line, also printed), lines.txt and
# branches.txt (each file's figures and the lines not taken), coverage.json.
#   scripts/coverage-windows.sh [CTEST OPTIONS]
# The counts are written by the programs themselves as they end, under Wine:
# each .gcda file goes to the path its object file was compiled at, a Linux
# path that Wine reaches through its drive Z:, which is the root folder. So
# the preset compiles without the toolchain's -ffile-prefix-map, which would
# make those paths relative to wherever a program runs. The executable's own
# checks (hardening, windows_executable) are of the release build and are
# left out.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

OUT=$ROOT/build-windows
BUILD=$OUT/coverage
REPORT=$ROOT/build-reports/windows-coverage
take_turns "$OUT" "$@"

bash "$ROOT/scripts/build-windows.sh" --coverage

# Counts of an earlier run would add to this one's.
find "$BUILD" -name '*.gcda' -delete
# Some runs are the user nobody's (the tests of what a user may not write):
# their counts are written beside the root's, so the folders and files that
# hold them may be written by anyone (umask 0 for the files), or the counts
# would be lost with a complaint on standard error that fails those tests.
find "$BUILD" -name '*.gcno' -printf '%h\0' | sort -zu | xargs -0 chmod a+w
echo "== Windows tests under Wine, with coverage"
status=0
(umask 0 && run_ctest windows-coverage -E '^(hardening|windows_executable)$' "$@") || status=$?

rm -rf "$REPORT"
mkdir -p "$REPORT"
# The counts of src/ are those of the objects of qrbmp_core (which the unit
# tests and the tool both link) and of qrbmp: only their folders are
# searched, for the build folder also holds the Wine prefix, whose drive Z:
# leads to the whole file system. Without exceptions in the code, the
# branches that the compiler adds for them are none that a run can take.
gcovr --root "$ROOT" --filter "$ROOT/src/" --gcov-executable x86_64-w64-mingw32-gcov \
  --exclude-throw-branches --exclude-unreachable-branches \
  "$BUILD/CMakeFiles/qrbmp_core.dir" "$BUILD/CMakeFiles/qrbmp.dir" \
  --json "$REPORT/coverage.json" --html-details "$REPORT/index.html" --txt "$REPORT/lines.txt" \
  --print-summary >"$REPORT/summary.txt"
gcovr --root "$ROOT" --add-tracefile "$REPORT/coverage.json" --branches --txt "$REPORT/branches.txt"
echo "Windows coverage of src/ (build-reports/windows-coverage/index.html):"
cat "$REPORT/summary.txt"
exit "$status"
