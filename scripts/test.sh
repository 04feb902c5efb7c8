#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Sets up, builds with warnings as errors, and runs every test. Every step
# runs, whatever an earlier one gave, and leaves JUnit reports of its cases
# in build-reports/STEP/ (cleared when a run starts, kept after it). The run
# ends with the failed cases, each skip reason with its count, and last the
# verdict, "N passed, N failed, N skipped": the sum of those reports, each
# case counted once (scripts/reports.py); the status is not 0 when anything
# failed.
#   scripts/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" "${FILESYSTEM_PACKAGES[@]}" \
  libgtest-dev python3 strace clang-format libbenchmark-dev reuse
take_turns "$ROOT/build-tests" "$@"
use_npm_readers "$ROOT/build-tests/npm"
# Every reader is installed now: one that cannot run fails its test.
export QRBMP_REQUIRE_READERS=1

REPORTS=$ROOT/build-reports
rm -rf "$REPORTS"
mkdir -p "$REPORTS"

# step NAME COMMAND...: runs COMMAND with QRBMP_JUNIT_DIR set to a folder of
# its own, build-reports/NAME with spaces as dashes, where it leaves the JUnit
# reports of its cases (run_ctest, report_case and run_case in lib.sh do).
# A step that fails where none of its cases failed, or that leaves no case,
# gets a failed case of its own.
step() {
  local name=$1 status=0 counts dir
  shift
  dir=$REPORTS/${name// /-}
  mkdir -p "$dir"
  echo "== $name"
  (export QRBMP_JUNIT_DIR=$dir && "$@") || status=$?
  counts=$(python3 "$ROOT/scripts/reports.py" count "$dir")
  read -r p f s reports <<<"$counts"
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    python3 "$ROOT/scripts/reports.py" case "$dir/step.xml" step "$name" failed \
      --message "the step ended with status $status, and none of its cases failed"
    f=1
  elif [ $((p + f + s)) -eq 0 ]; then
    python3 "$ROOT/scripts/reports.py" case "$dir/step.xml" step "$name" failed \
      --message "the step ran no case"
    f=1
  fi
  [ "$status" -eq 0 ] || echo "== $name FAILED (status $status)"
  echo "== $name: $p passed, $f failed, $s skipped"
}

linux_tests() {
  configure tests && build tests && run_ctest tests -j "$JOBS"
}

# One case a C++ file of the repository.
layout() (
  status=0
  cd "$ROOT"
  while IFS= read -r -d '' file; do
    run_case layout "$file" clang-format --dry-run --Werror "$file" || status=1
  done < <(git ls-files -z '*.cpp' '*.h')
  exit "$status"
)

# reuse lint as one case, and each file's copyright and licence (reuse spdx)
# as one.
licenses() (
  status=0
  cd "$ROOT"
  run_case licenses "reuse lint" reuse lint || status=1
  reuse spdx | python3 -c '
import os, sys
sys.path.insert(0, sys.argv[1])
import reports
report = os.path.join(os.environ["QRBMP_JUNIT_DIR"], "licenses.xml")
files, status = [], 0
for line in sys.stdin:
    key, _, value = line.rstrip("\n").partition(": ")
    if key == "FileName":
        files.append({"name": value[2:] if value.startswith("./") else value})
    elif files and key in ("LicenseInfoInFile", "FileCopyrightText"):
        files[-1].setdefault(key, []).append(value)
for f in files:
    missing = [what for key, what in (("LicenseInfoInFile", "licence"),
                                      ("FileCopyrightText", "copyright"))
               if not [v for v in f.get(key, []) if v not in ("NONE", "NOASSERTION")]]
    if missing:
        status = 1
        print("%s: no %s" % (f["name"], " and no ".join(missing)), file=sys.stderr)
    reports.write_case(report, "licenses", f["name"], "failed" if missing else "passed",
                       message="no " + " and no ".join(missing) if missing else "")
sys.exit(status if files else 1)
' "$ROOT/scripts" || status=1
  exit "$status"
)

# Adding a step: step NAME COMMAND..., where COMMAND leaves its cases in
# QRBMP_JUNIT_DIR: run_ctest does for CTest and the Python tests, run_case
# and report_case (lib.sh) for a script's own checks.
step layout layout
step licenses licenses
step Linux linux_tests
step "Windows under Wine" bash "$ROOT/scripts/test-windows.sh" -j "$JOBS"
step "planted faults" bash "$ROOT/scripts/mutants.sh"
# The release, built twice from the commit in fresh clones and compared.
step release bash "$ROOT/scripts/test-release.sh"
# The benchmarks are built above but not run: they time, they do not test.
step sanitizers bash "$ROOT/scripts/test-sanitizers.sh" sanitizers
step valgrind bash "$ROOT/scripts/test-sanitizers.sh" valgrind
step fuzzing bash "$ROOT/scripts/fuzz.sh" 45

python3 "$ROOT/scripts/reports.py" verdict "$REPORTS" | tee "$REPORTS/verdict.txt"
tail -n 1 "$REPORTS/verdict.txt" | grep -q ' 0 failed,'
