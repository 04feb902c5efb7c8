#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs every test.
#   scripts/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages "${BUILD_PACKAGES[@]}" libgtest-dev python3 qrencode zbar-tools clang-format

echo "== layout"
(cd "$ROOT" && clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp)

echo "== Linux build and tests"
cmake -S "$ROOT" -B "$ROOT/build-tests" -DCMAKE_BUILD_TYPE=Release -DQRBMP_WERROR=ON >/dev/null
cmake --build "$ROOT/build-tests" -j "$JOBS" >/dev/null
ctest --test-dir "$ROOT/build-tests" --output-on-failure -j "$JOBS"

bash "$ROOT/scripts/test-windows.sh"
