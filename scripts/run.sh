#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Sets up, builds and runs qrbmp on TEXT (a default text when none is given).
#   scripts/run.sh [TEXT]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

text=${1-"Hello from qrbmp"}

need_packages "${BUILD_PACKAGES[@]}"
configure "$ROOT/build" "$ROOT" -DCMAKE_BUILD_TYPE=Release -DQRBMP_TESTS=OFF -DQRBMP_BENCH=OFF \
  -DQRBMP_SANITIZE=OFF -DQRBMP_FUZZ=OFF >/dev/null
cmake --build "$ROOT/build" -j "$JOBS" >/dev/null

status=0
message=$("$ROOT/build/qrbmp" "$text") || status=$?
picture="$ROOT/build/qr.bmp"
if [ "$status" -ne 0 ]; then
  echo "qrbmp failed with status $status: ${message:-no message}" >&2
  exit 1
fi
side=$(od -An -tu4 -j18 -N4 "$picture" | tr -d ' ')
echo "Wrote $picture: ${side} x ${side} pixels, $(stat -c %s "$picture") bytes"
