#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer, and libqrencode built from its tarball with them, fetched as
# for scripts/build-windows.sh) and runs each for a bounded time from the
# committed corpus.
#   scripts/fuzz.sh [SECONDS]     seconds a target (default 45)
# New inputs go to a scratch copy of the corpus; a failing input is kept in
# build-fuzz/artifacts/ and the script fails, after the other targets ran.
# Each target is a case of the report "fuzzing" (run_case) in
# QRBMP_JUNIT_DIR where that is set.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

seconds="${1:-45}"
need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev

build="$ROOT/build-fuzz"
take_turns "$build" "$@"
fetch_qrencode "$build"
configure fuzz -DQRBMP_QRENCODE_TARBALL="$QRENCODE_TARBALL"
build fuzz symbol_bitmap_fuzz output_path_fuzz text_fuzz

mkdir -p "$build/artifacts"
status=0
for target in symbol_bitmap output_path text; do
  corpus="$build/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$ROOT/fuzz/corpus/$target/"* "$corpus/"
  echo "== fuzzing $target for ${seconds}s"
  log="$build/$target.log"
  # shellcheck disable=SC2016
  run_case fuzzing "$target" bash -c 'log=$0 artifacts=$1; shift; "$@" >"$log" 2>&1 ||
    { tail -40 "$log"; echo "fuzzing failed; the input is in $artifacts"; exit 1; }' "$log" \
    "$build/artifacts/" "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" || { status=1; continue; }
  grep -E '^stat::number_of_executed_units' "$log" || true
done
exit "$status"
