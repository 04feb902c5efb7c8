#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Plants each fault of tests/planted_faults.toml in a scratch copy of the
# commit (HEAD, never the work tree), rebuilds, runs the tests its row names
# and fails when a fault is not caught or a row is wrong (its search text not
# found exactly once, a change that does not build, no test of that name).
# The scratch copies are kept in build-mutants/ between runs, so that a run
# rebuilds only what changed; ctest runs the Windows rows' tests under Wine.
# Each row is one case of the report planted-faults.cases.xml in
# QRBMP_JUNIT_DIR when that is set.
# A row's tests run until the first that fails, and each of them until its
# first failing case.
#   scripts/mutants.sh [--jobs N] [--only REGEX]
#                      [--baseline-of COMMIT --baseline BUILD=FOLDER...]
# --jobs: the processors to share out (default: all); --only: the rows whose
# ids match REGEX; --baseline: CTest's reports (ctest --output-junit) of the
# build BUILD's tests on COMMIT in FOLDER, from which the rows' tests'
# outcomes on the commit are taken where COMMIT is the one planted in
# (scripts/test.sh passes its steps'); the tests that they do not hold run
# first in the scratch copies. QRBMP_DOWNLOADS: as for
# scripts/build-windows.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" "${READER_PACKAGES[@]}" "${FILESYSTEM_PACKAGES[@]}" \
  "${CRASH_PACKAGES[@]}" libgtest-dev python3 strace git qemu-user-static
WORK=$ROOT/build-mutants
take_turns "$WORK" "$@"
git -C "$ROOT" rev-parse --verify -q HEAD >/dev/null ||
  { echo "$ROOT is no git checkout with a commit: the faults are planted in a copy of one" >&2; exit 1; }
[ -n "${QRBMP_ZXING_WASM-}" ] || use_npm_readers "$WORK/npm"
export QRBMP_REQUIRE_READERS=1
# The kernel of the crash-state test, as scripts/test.sh gives it.
[ -n "${QRBMP_KERNEL_ROOT-}" ] || use_guest_kernel ||
  echo "No guest kernel: the crash states are skipped" >&2
# Every scratch copy takes the libqrencode tarball from the same place.
export QRBMP_DOWNLOADS=$DOWNLOADS
exec python3 "$ROOT/scripts/lib/mutants.py" --root "$ROOT" --work "$WORK" "$@"
