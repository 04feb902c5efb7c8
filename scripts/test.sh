#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Sets up, builds with warnings as errors, and runs every test. Every step
# runs, whatever an earlier one gave, and its runners leave JUnit reports of
# its cases in build-reports/STEP/ (cleared when a run starts, kept after
# it), with the step's exit status in build-reports/STEP/status. The run
# ends with the failed cases, each skip reason with its count, and last the
# verdict, "N passed, N failed, N skipped": the sum of those reports, each
# case counted once (scripts/lib/verdict.py); the status is not 0 when
# anything failed.
#   scripts/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" "${FILESYSTEM_PACKAGES[@]}" \
  "${CRASH_PACKAGES[@]}" libgtest-dev python3 strace clang-format libbenchmark-dev reuse gcovr
take_turns "$ROOT/build-tests" "$@"
use_npm_readers "$ROOT/build-tests/npm"
# The kernel that the crash-state test boots (QRBMP_KERNEL_ROOT); without it
# that test is skipped, saying why.
use_guest_kernel || echo "No guest kernel: the crash states are skipped" >&2
# Every reader is installed now: one that cannot run fails its test.
export QRBMP_REQUIRE_READERS=1
# No file of the run grows past 4 GiB: a fault (planted, or not) that
# writes without end fails its test with EFBIG rather than filling the
# disk. A soft limit, which a test that sets a file-size limit of its own
# may change.
ulimit -S -f $((4 * 1024 * 1024))

REPORTS=$ROOT/build-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"
# The commit that the steps test, where the work tree is that commit
# unchanged: then the planted faults, which are planted in copies of it,
# take the outcome of their rows' tests on it from the steps before.
COMMIT=
if git -C "$ROOT" rev-parse -q --verify HEAD >/dev/null 2>&1 &&
  [ -z "$(git -C "$ROOT" status --porcelain)" ]; then
  COMMIT=$(git -C "$ROOT" rev-parse HEAD)
fi

# step NAME COMMAND...: runs COMMAND with QRBMP_JUNIT_DIR set to a folder of
# its own, build-reports/NAME with spaces as dashes, where its runners leave
# the JUnit reports of its cases (run_ctest and run_case in
# scripts/lib/lib.sh, and the Python tests through tests/runner/), and
# writes its status there, and the seconds it took in "seconds", which it
# also prints. A step that fails where none of its cases failed, or that
# leaves no case, counts as a failed case of its own.
step() {
  local name=$1 status=0 dir started
  shift
  dir=$REPORTS/${name// /-}
  mkdir -p "$dir"
  echo "== $name"
  started=$SECONDS
  (export QRBMP_JUNIT_DIR=$dir && "$@") || status=$?
  echo "$status" >"$dir/status"
  echo "$((SECONDS - started))" >"$dir/seconds"
  read -r p f s reports <<<"$(python3 "$ROOT/scripts/lib/verdict.py" count "$dir")"
  [ "$status" -eq 0 ] || echo "== $name FAILED (status $status)"
  echo "== $name: $p passed, $f failed, $s skipped, in $((SECONDS - started)) s"
}

linux_tests() {
  configure tests && build tests && run_ctest tests -j "$JOBS"
}

# The layout (clang-format) of each C++ file, and the licences (reuse): one
# case a file.
layout() {
  QRBMP_TEST_NAME=layout python3 "$ROOT/tests/source/layout_test.py" --root "$ROOT"
}

licenses() {
  QRBMP_TEST_NAME=licenses python3 "$ROOT/tests/source/licenses_test.py" --root "$ROOT"
}

# Adding a step: step NAME COMMAND..., where COMMAND leaves its cases in
# QRBMP_JUNIT_DIR: run_ctest does for CTest, GoogleTest and the Python
# tests, run_case (scripts/lib/lib.sh) for a script's own checks.
step layout layout
step licenses licenses
step Linux linux_tests
# What of src/ the Linux tests take, in a build of its own with gcov
# (build-reports/coverage/: the report, and summary.txt, which the verdict
# shows); fails on a line or branch untaken and not listed as unreachable.
step coverage bash "$ROOT/scripts/coverage.sh"
step "Windows under Wine" bash "$ROOT/scripts/test-windows.sh" -j "$JOBS"
# The release, built twice from the commit, in a fresh clone and from its
# source zip in another folder, and compared.
step release bash "$ROOT/scripts/test-release.sh"
# Each row's tests passed on the commit in the steps above (CTest's reports
# of the Linux, Windows and release builds): the planted faults take that
# from them rather than running those tests again.
baseline=()
if [ -n "$COMMIT" ]; then
  baseline=(--baseline-of "$COMMIT" --baseline "linux=$REPORTS/Linux"
    --baseline "windows=$REPORTS/Windows-under-Wine")
  for arch in "${LINUX_MACHINES[@]}"; do
    baseline+=(--baseline "linux-$arch=$REPORTS/release/linux-$arch")
  done
fi
step "planted faults" bash "$ROOT/scripts/mutants.sh" "${baseline[@]}"
# The benchmarks are built above but not run: they time, they do not test.
step sanitizers bash "$ROOT/scripts/test-sanitizers.sh" sanitizers
step valgrind bash "$ROOT/scripts/test-sanitizers.sh" valgrind
step fuzzing bash "$ROOT/scripts/fuzz.sh" 45

python3 "$ROOT/scripts/lib/verdict.py" verdict "$REPORTS" | tee "$REPORTS/verdict.txt"
tail -n 1 "$REPORTS/verdict.txt" | grep -q ' 0 failed,'
