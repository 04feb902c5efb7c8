#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Runs every test, unit and end-to-end, in a second build made by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the end-to-end tests
# on the plain build under valgrind memcheck.
#   scripts/test-sanitizers.sh [sanitizers | valgrind]    one part alone
# With QRBMP_JUNIT_DIR set, the reports of both parts go there (the
# valgrind part's into valgrind/ below it where both run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

part=${1-}
case "$part" in
  "" | sanitizers | valgrind) ;;
  *) echo "usage: scripts/test-sanitizers.sh [sanitizers | valgrind]" >&2; exit 2 ;;
esac

need_packages "${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" clang libclang-rt-14-dev \
  libgtest-dev python3 strace valgrind

# Any finding stops the program and fails the test (the build adds
# -fno-sanitize-recover); leak checking is set per test in tests/.
export UBSAN_OPTIONS=print_stacktrace=1

# build-tests/ (for valgrind) first, then build-sanitize/: scripts/test.sh
# holds the first already.
take_turns "$ROOT/build-tests" "$@"
take_turns "$ROOT/build-sanitize" "$@"

if [ "$part" != valgrind ]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
  configure sanitize
  build sanitize
  run_ctest sanitize -j "$JOBS"
fi
[ "$part" != sanitizers ] || exit 0
[ -z "${QRBMP_JUNIT_DIR-}" ] || [ -n "$part" ] || export QRBMP_JUNIT_DIR=$QRBMP_JUNIT_DIR/valgrind

echo "== end-to-end tests under valgrind memcheck"
# Errors (invalid reads and writes, uses of undefined values, bad frees)
# fail the run. Leaks are not counted here: the failure paths end the process
# without releasing what they hold, by design; the successful runs are
# checked for leaks below. The end-to-end tests (label e2e) that valgrind
# does not suit are left out by their labels: the signal tests and the
# injected faults (signals) act at traced system calls and random moments, and under valgrind
# a run is mostly valgrind's own start and its system calls valgrind's; a
# limit on address space (memory) would limit valgrind's own; and valgrind
# needs /proc, which a bare chroot (no_proc) has not; and the file systems
# that a test mounts (mounts), with their FUSE servers and runs stopped at
# random moments, would take valgrind's start at each of hundreds of runs;
# the crash states (crash), whose runs are in a virtual machine; and the
# readers (readers), which read pictures whose bytes e2e_texts checks here
# too. The plain build runs them.
plain="$ROOT/build-tests"
configure tests
build tests qrbmp deny_tmpfile
junit=()
if [ -n "${QRBMP_JUNIT_DIR-}" ]; then
  mkdir -p "$QRBMP_JUNIT_DIR"
  junit=(--output-junit "$QRBMP_JUNIT_DIR/valgrind.xml")
fi
# The random round trip is cut to a few texts here: under valgrind each run
# of a large symbol takes seconds, and the texts add no code paths.
QRBMP_ROUND_TRIPS=10 \
  QRBMP_RUNNER="valgrind -q --error-exitcode=99 --leak-check=no --trace-children=no" \
  ctest --test-dir "$plain" --output-on-failure --no-tests=error -L '^e2e$' \
  -LE '^(signals|memory|no_proc|mounts|crash|readers)$' -j "$JOBS" "${junit[@]}"

echo "== successful runs under valgrind release everything"
# A successful run frees all it allocated, so there any lost block is a
# leak to fix.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cp "$plain/qrbmp" "$home/qrbmp"
for text in "Hello" "$(printf 'a%.0s' $(seq 1273))"; do
  QRBMP_JUNIT_DIR=${QRBMP_JUNIT_DIR:+$QRBMP_JUNIT_DIR/leaks} \
    run_case valgrind-leaks "${#text} bytes of text" valgrind -q --error-exitcode=99 \
    --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$home/qrbmp" "$text"
done
echo "no errors, no leaks"
