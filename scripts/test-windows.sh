#!/usr/bin/env bash
# Builds the Windows tool and its tests (scripts/build-windows.sh --tests) and
# runs them under Wine, in a private Wine prefix.
#   scripts/test-windows.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash "$ROOT/scripts/build-windows.sh" --tests

WINE_DIR=/usr/lib/wine
export WINEPREFIX=$ROOT/build-windows/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
unset DISPLAY
mkdir -p "$WINEPREFIX"

# A running server, and the prefix's background programs started before the
# first test: otherwise they start with the first test's run and hold its
# output pipes open.
"$WINE_DIR/wineserver" -p
trap '"$WINE_DIR/wineserver" -k || true' EXIT
"$WINE_DIR/wine64" wineboot --init </dev/null >"$ROOT/build-windows/wineboot.log" 2>&1 ||
  { cat "$ROOT/build-windows/wineboot.log" >&2; exit 1; }

echo "== Windows tests under Wine"
ctest --test-dir "$ROOT/build-windows/qrbmp" --output-on-failure
