#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer, and libqrencode built from its tarball with them, fetched as
# for scripts/build-windows.sh) and runs them side by side, each for a
# bounded time from the committed corpus.
#   scripts/fuzz.sh [SECONDS]     seconds a target (default 45)
# New inputs go to a scratch copy of the corpus; a failing input is kept in
# build-fuzz/artifacts/ and the script fails, once the other targets ended.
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
# The targets run side by side, each for SECONDS: libFuzzer keeps one
# processor busy a target. What each says is shown after all have ended,
# target by target.
targets=(symbol_bitmap output_path text)
pids=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$ROOT/fuzz/corpus/$target/"* "$corpus/"
  log="$build/$target.log"
  # shellcheck disable=SC2016
  run_case fuzzing "$target" bash -c 'log=$0 artifacts=$1; shift; "$@" >"$log" 2>&1 ||
    { tail -40 "$log"; echo "fuzzing failed; the input is in $artifacts"; exit 1; }' "$log" \
    "$build/artifacts/" "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$corpus" >"$build/$target.case.log" 2>&1 &
  pids+=($!)
done
echo "== fuzzing ${targets[*]} side by side for ${seconds}s each"
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  failed=0
  wait "${pids[$i]}" || failed=1
  echo "-- $target"
  cat "$build/$target.case.log"
  if [ "$failed" -ne 0 ]; then
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$build/$target.log" || true
  fi
done
exit "$status"
