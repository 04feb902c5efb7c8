#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the Windows tool and its tests (scripts/build-windows.sh --tests) and
# runs them under Wine with ctest, which sets their environment and starts
# and ends the Wine servers itself (tests/CMakeLists.txt), so that
# `ctest --preset windows-tests` runs them the same way afterwards.
#   scripts/test-windows.sh [CTEST OPTIONS]
# Runs in one checkout take turns with each other and with
# scripts/build-windows.sh, since they share build-windows/: a second run
# waits for the first and says so.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

OUT=$ROOT/build-windows
need_packages "${FILESYSTEM_PACKAGES[@]}"
take_turns "$OUT" "$@"

bash "$ROOT/scripts/build-windows.sh" --tests

echo "== Windows tests under Wine"
run_ctest windows-tests "$@"
