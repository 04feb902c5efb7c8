#!/usr/bin/env bash
# Builds the Windows tool and its tests (scripts/build-windows.sh --tests) and
# runs them under Wine, in a private Wine prefix.
#   scripts/test-windows.sh [CTEST OPTIONS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash "$ROOT/scripts/build-windows.sh" --tests

WINE_DIR=/usr/lib/wine
export WINEPREFIX=$ROOT/build-windows/wine-prefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The tests assume code page 1252, which Wine takes from the locale: all of
# it is set, and nothing inherited is left to override it.
unset LANGUAGE $(compgen -v LC_)
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset DISPLAY
mkdir -p "$WINEPREFIX"

# A running server, and the prefix's background programs started before the
# first test: otherwise they start with the first test's run and hold its
# output pipes open.
boot() {
  "$@" "$WINE_DIR/wineserver" -p
  "$@" "$WINE_DIR/wine64" wineboot --init </dev/null >"$ROOT/build-windows/wineboot.log" 2>&1 ||
    { cat "$ROOT/build-windows/wineboot.log" >&2; exit 1; }
}
stop() {
  "$WINE_DIR/wineserver" -k || true
  if [ -n "${nobody_home-}" ]; then
    as_nobody "$WINE_DIR/wineserver" -k || true
    rm -rf "$nobody_home"
  fi
}
trap stop EXIT
boot

# As root, a prefix of its own for the user nobody, whom a read-only folder
# stops as it stops a user before Program Files.
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env WINEPREFIX="$QRBMP_NOBODY_WINEPREFIX" HOME="$nobody_home" "$@"
}
if [ "$(id -u)" -eq 0 ]; then
  nobody_home=$(mktemp -d /tmp/qrbmp-wine-nobody.XXXXXX)
  export QRBMP_NOBODY_WINEPREFIX=$nobody_home/prefix
  mkdir "$QRBMP_NOBODY_WINEPREFIX"
  chown -R nobody:nogroup "$nobody_home"
  boot as_nobody
fi

echo "== Windows tests under Wine"
ctest --test-dir "$ROOT/build-windows/qrbmp" --output-on-failure "$@"
