#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Sets up, builds (the default preset, in build/) and runs qrbmp on TEXT (a
# default text when none is given). Runs in one checkout take turns.
#   scripts/run.sh [TEXT]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

need_packages "${BUILD_PACKAGES[@]}"
take_turns "$ROOT/build" "$@"

text=${1-"Hello from qrbmp"}
configure default
build default

status=0
message=$("$ROOT/build/qrbmp" "$text") || status=$?
picture="$ROOT/build/qr.bmp"
if [ "$status" -ne 0 ]; then
  echo "qrbmp failed with status $status: ${message:-no message}" >&2
  exit 1
fi
side=$(od -An -tu4 -j18 -N4 "$picture" | tr -d ' ')
echo "Wrote $picture: ${side} x ${side} pixels, $(stat -c %s "$picture") bytes"
