#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Sets up, builds with warnings as errors, and runs every test. Every step
# runs, whatever an earlier one gave; the last line is the verdict,
# "N passed, N failed, N skipped": the tests CTest ran (from its JUnit
# reports) and each other step as one test, and the status is not 0 when
# anything failed.
#   scripts/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" libgtest-dev python3 strace \
  clang-format libbenchmark-dev reuse
take_turns "$ROOT/build-tests" "$@"
use_npm_readers "$ROOT/build-tests/npm"
# Every reader is installed now: one that cannot run fails its test.
export QRBMP_REQUIRE_READERS=1

QRBMP_JUNIT_DIR=$(mktemp -d /tmp/qrbmp-test.XXXXXX)
export QRBMP_JUNIT_DIR
trap 'rm -rf "$QRBMP_JUNIT_DIR"' EXIT
passed=0 failed=0 skipped=0

# step NAME COMMAND...: runs COMMAND and counts it: the tests of the JUnit
# reports it leaves, and a failure of its own where none of those failed;
# one test where it leaves none.
step() {
  local name=$1 status=0 counts
  shift
  echo "== $name"
  rm -f "$QRBMP_JUNIT_DIR"/*.xml
  "$@" || status=$?
  counts=$(python3 - "$QRBMP_JUNIT_DIR" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
passed = failed = skipped = reports = 0
for report in glob.glob(sys.argv[1] + "/*.xml"):
    reports += 1
    try:
        cases = list(ET.parse(report).getroot().iter("testcase"))
    except ET.ParseError:  # a report cut off
        failed += 1
        continue
    for case in cases:
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None or status in ("notrun", "disabled"):
            skipped += 1
        else:
            passed += 1
print(passed, failed, skipped, reports)
PY
  )
  read -r p f s reports <<<"$counts"
  if [ "$reports" -eq 0 ]; then
    [ "$status" -eq 0 ] && p=1 || f=1
  elif [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1
  fi
  [ "$status" -eq 0 ] || echo "== $name FAILED (status $status)"
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
}

linux_tests() {
  configure tests && build tests && run_ctest tests -j "$JOBS"
}

step layout bash -c 'cd "$1" && clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp \
  bench/*.cpp fuzz/*.cpp' layout "$ROOT"
step "licenses (reuse lint)" bash -c 'cd "$1" && reuse lint' licenses "$ROOT"
step "Linux build and tests" linux_tests
step "Windows build and tests under Wine" bash "$ROOT/scripts/test-windows.sh" -j "$JOBS"
step "planted faults" bash "$ROOT/scripts/mutants.sh"
# The release, built twice from the commit in fresh clones and compared.
step release bash "$ROOT/scripts/test-release.sh"
# The benchmarks are built above but not run: they time, they do not test.
step "sanitizers and valgrind" bash "$ROOT/scripts/test-sanitizers.sh"
step fuzzing bash "$ROOT/scripts/fuzz.sh" 45

echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
