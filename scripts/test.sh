#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Sets up, builds with warnings as errors, and runs every test.
#   scripts/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" libgtest-dev python3 qrencode zbar-tools strace clang-format \
  libbenchmark-dev

echo "== layout"
(cd "$ROOT" && clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp bench/*.cpp fuzz/*.cpp)

echo "== licenses (reuse lint)"
need_packages reuse
(cd "$ROOT" && reuse lint)

echo "== Linux build and tests"
configure "$ROOT/build-tests" "$ROOT" -DCMAKE_BUILD_TYPE=Release -DQRBMP_WERROR=ON \
  -DQRBMP_TESTS=ON -DQRBMP_BENCH=ON -DQRBMP_SANITIZE=OFF -DQRBMP_FUZZ=OFF >/dev/null
cmake --build "$ROOT/build-tests" -j "$JOBS" >/dev/null
ctest --test-dir "$ROOT/build-tests" --output-on-failure --no-tests=error -j "$JOBS"

bash "$ROOT/scripts/test-windows.sh"

# The release, built twice from the commit in fresh clones and compared.
bash "$ROOT/scripts/test-release.sh"

# The benchmarks are built above but not run: they time, they do not test.
bash "$ROOT/scripts/test-sanitizers.sh"
echo "== fuzzing"
bash "$ROOT/scripts/fuzz.sh" 45
