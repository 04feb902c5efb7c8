#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Runs every test, unit and end-to-end, in a second build made by clang with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the end-to-end tests
# on the plain build under valgrind memcheck.
#   scripts/test-sanitizers.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev libgtest-dev python3 qrencode \
  zbar-tools strace valgrind

# Any finding stops the program and fails the test (the build adds
# -fno-sanitize-recover); leak checking is set per test in tests/.
export UBSAN_OPTIONS=print_stacktrace=1

# build-tests/ (for valgrind) first, then build-sanitize/: scripts/test.sh
# holds the first already.
take_turns "$ROOT/build-tests" "$@"
take_turns "$ROOT/build-sanitize" "$@"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
configure sanitize
build sanitize
run_ctest sanitize -j "$JOBS"

echo "== end-to-end tests under valgrind memcheck"
# Errors (invalid reads and writes, uses of undefined values, bad frees)
# fail the run. Leaks are not counted here: the failure paths end the process
# without releasing what they hold, by design; the successful runs are
# checked for leaks below.
plain="$ROOT/build-tests"
configure tests
build tests qrbmp
# The random round trip is cut to a few texts here: under valgrind each run
# of a large symbol takes seconds, and the texts add no code paths.
QRBMP_ROUND_TRIPS=10 python3 "$ROOT/tests/e2e_test.py" --exe "$plain/qrbmp" \
  --runner "valgrind -q --error-exitcode=99 --leak-check=no --trace-children=no"

echo "== successful runs under valgrind release everything"
# A successful run frees all it allocated, so there any lost block is a
# leak to fix.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
cp "$plain/qrbmp" "$home/qrbmp"
for text in "Hello" "$(printf 'a%.0s' $(seq 1273))"; do
  valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect "$home/qrbmp" "$text"
done
echo "no errors, no leaks"
