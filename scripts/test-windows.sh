#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the Windows tool and its tests (scripts/build-windows.sh --tests) and
# runs them under Wine, in a private Wine prefix.
#   scripts/test-windows.sh [CTEST OPTIONS]
# Runs in one checkout take turns with each other and with
# scripts/build-windows.sh, since they share build-windows/: a second run
# waits for the first and says so.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

OUT=$ROOT/build-windows
take_turns "$OUT" "$@"

bash "$ROOT/scripts/build-windows.sh" --tests
[ -n "${QRBMP_ZXING_WASM-}" ] || use_npm_readers "$OUT/npm"

WINE_DIR=/usr/lib/wine
export WINEPREFIX=$OUT/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The tests assume code page 1252, which Wine takes from the locale: all of
# it is set, and nothing inherited is left to override it.
unset LANGUAGE $(compgen -v LC_)
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset DISPLAY
mkdir -p "$WINEPREFIX"

# A server lingers this many seconds after its last program ends, so that it
# stays up between tests and, left behind by a killed run, ends by itself.
SERVER_LINGER=60

# start_server PREFIX [RUN AS...]: a new server for the Wine prefix PREFIX
# (as the environment or RUN AS sets it), with the prefix's background
# programs started before the first test: otherwise they start with the
# first test's run and hold its output pipes open. A server already running
# there (status 2) was left by a killed run or started by hand, since runs in
# a checkout take turns; it may have settings of its own, so it is replaced.
start_server() {
  local prefix=$1 status=0
  shift
  "$@" "$WINE_DIR/wineserver" -p"$SERVER_LINGER" || status=$?
  if [ "$status" -eq 2 ]; then
    echo "A Wine server is running for $prefix already; replacing it"
    status=0
    stop_server "$@" && "$@" "$WINE_DIR/wineserver" -p"$SERVER_LINGER" || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    echo "Cannot start a Wine server for $prefix (status $status); end the one running" \
      "there (WINEPREFIX=$prefix $WINE_DIR/wineserver -k) and run this again" >&2
    exit 1
  fi
  "$@" "$WINE_DIR/wine64" wineboot --init </dev/null >"$OUT/wineboot.log" 2>&1 ||
    { cat "$OUT/wineboot.log" >&2; exit 1; }
}

# stop_server [RUN AS...]: ends the prefix's server and all its programs, by
# force if they do not end in time; fails if one is still running.
stop_server() {
  "$@" "$WINE_DIR/wineserver" -k 2>/dev/null || return 0
  "$@" timeout 30 "$WINE_DIR/wineserver" -w && return 0
  "$@" "$WINE_DIR/wineserver" -k9 2>/dev/null || return 0
  "$@" timeout 10 "$WINE_DIR/wineserver" -w
}

stop() {
  stop_server || echo "The Wine server for $WINEPREFIX did not end" >&2
  if [ -n "${nobody_home-}" ]; then
    stop_server as_nobody || echo "The Wine server for $QRBMP_NOBODY_WINEPREFIX did not end" >&2
    rm -rf "$nobody_home"
  fi
}
trap stop EXIT
start_server "$WINEPREFIX"

# As root, a prefix of its own for the user nobody, whom a read-only folder
# stops as it stops a user before Program Files. Where this process may not
# start programs as nobody, the test that needs it says so and is skipped.
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env WINEPREFIX="$QRBMP_NOBODY_WINEPREFIX" HOME="$nobody_home" "$@"
}
if [ "$(id -u)" -eq 0 ]; then
  if refusal=$(setpriv --reuid=nobody --regid=nogroup --clear-groups true 2>&1); then
    nobody_home=$(mktemp -d /tmp/qrbmp-wine-nobody.XXXXXX)
    export QRBMP_NOBODY_WINEPREFIX=$nobody_home/prefix
    mkdir "$QRBMP_NOBODY_WINEPREFIX"
    chown -R nobody:nogroup "$nobody_home"
    start_server "$QRBMP_NOBODY_WINEPREFIX" as_nobody
  else
    echo "No Wine prefix for nobody: this process may not start programs as nobody ($refusal)"
  fi
fi

echo "== Windows tests under Wine"
run_ctest windows-tests "$@"
