#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# The line and branch coverage of src/ (the Linux build) by the Linux tests:
# builds the preset coverage (gcc's --coverage, build-coverage/), runs its
# tests, and reads what they took with gcovr into build-reports/coverage/
# (index.html and the pages below it, coverage.json, and summary.txt, one
# line). Fails when a test fails, or when a line or branch is untaken and
# not listed in tests/coverage_unreached.toml, or listed there and taken
# (scripts/lib/coverage.py).
#   scripts/coverage.sh [CTEST OPTIONS...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" libgtest-dev python3 strace gcovr
take_turns "$ROOT/build-coverage" "$@"

BUILD=$ROOT/build-coverage
OUT=$ROOT/build-reports/coverage
configure coverage
build coverage

# The counts go to a fresh folder of their own (GCOV_PREFIX), not beside the
# objects: the tests run the tool as the user nobody too, who may not reach
# the build folder, and every run that ends by exit adds its counts there.
# Each object's notes (.gcno) are copied in, and each count file is made
# beforehand, empty and writable by all, which gcov takes as none yet.
counts=$(mktemp -d)
trap 'rm -rf "$counts"' EXIT
chmod 755 "$counts"
while IFS= read -r -d '' notes; do
  relative=${notes#"$BUILD"/}
  mkdir -p "$counts/$(dirname "$relative")"
  cp "$notes" "$counts/$relative"
  : >"$counts/${relative%.gcno}.gcda"
  chmod 666 "$counts/${relative%.gcno}.gcda"
done < <(find "$BUILD" -name '*.gcno' -print0)
find "$counts" -type d -exec chmod 755 {} +
# gcov puts a count file at GCOV_PREFIX and the object's path less its first
# GCOV_PREFIX_STRIP folders, those of the build folder.
strip=$(tr -cd / <<<"$BUILD" | wc -c)
export GCOV_PREFIX=$counts GCOV_PREFIX_STRIP=$strip
# A run in a chroot cannot reach that folder: its counts are written inside
# the chroot and moved into QRBMP_COVERAGE_COUNTS by the test
# (tests/e2e/chroots.py).
export QRBMP_COVERAGE_COUNTS=$counts

status=0
run_ctest coverage -j "$JOBS" "$@" || status=$?

# The folder is the step's own in scripts/test.sh, which keeps its test
# reports there too: only what this script writes is replaced.
mkdir -p "$OUT"
rm -f "$OUT"/*.html "$OUT"/*.css "$OUT/coverage.json" "$OUT/summary.txt"
gcovr --root "$ROOT" --filter "$ROOT/src/" --exclude "$ROOT/src/platform_win32.cpp" \
  --exclude-unreachable-branches --exclude-throw-branches \
  --json "$OUT/coverage.json" --html-details "$OUT/index.html" --html-title "qrbmp: src/" \
  "$counts" || status=$?
# The check's own case goes into a folder of its own: beside CTest's report
# it would name no CTest entry.
(if [ -n "${QRBMP_JUNIT_DIR-}" ]; then export QRBMP_JUNIT_DIR=$QRBMP_JUNIT_DIR/list; fi
  run_case coverage "every line and branch of src/ taken or listed" \
    python3 "$ROOT/scripts/lib/coverage.py" --root "$ROOT" --json "$OUT/coverage.json" \
    --unreached "$ROOT/tests/coverage_unreached.toml" --summary "$OUT/summary.txt") || status=$?
[ ! -f "$OUT/summary.txt" ] || cat "$OUT/summary.txt"
exit "$status"
