#!/usr/bin/env bash
# Cross-builds the Windows tool with MinGW-w64 and leaves
# build-windows/qrbmp.exe and build-windows/qrbmp-windows-x64.zip (qrbmp.exe
# and README.md). With --tests it also builds what scripts/test-windows.sh
# runs under Wine. A second run redoes only what changed.
#   scripts/build-windows.sh [--tests]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

tests=OFF
[ "${1-}" = --tests ] && tests=ON

OUT=$ROOT/build-windows
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
DEPS=$OUT/deps  # libqrencode for Windows: include/, lib/, lib/pkgconfig/

# libqrencode comes from Debian's own source package.
QRENCODE_PACKAGE=qrencode=4.1.1-1
QRENCODE_TARBALL=qrencode_4.1.1.orig.tar.bz2
QRENCODE_SHA256=e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923
DEB_SRC_ENTRY=/etc/apt/sources.list.d/qrbmp-bookworm-src.sources

WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 cmake make pkg-config
  bzip2 zip libxml2-utils wine64)
[ "$tests" = ON ] && WINDOWS_PACKAGES+=(python3 qrencode zbar-tools)

remove_deb_src_entry() {
  [ -e "$DEB_SRC_ENTRY" ] || return 0
  rm -f "$DEB_SRC_ENTRY"
  apt_update || true  # forget the source index again
}

# Downloads the upstream tarball through a deb-src entry for bookworm, kept
# only for the download. Only the .orig tarball is served, so --tar-only.
fetch_qrencode() {
  local tarball=$OUT/downloads/$QRENCODE_TARBALL
  if echo "$QRENCODE_SHA256  $tarball" | sha256sum -c --status 2>/dev/null; then return 0; fi
  echo "Fetching $QRENCODE_PACKAGE source"
  mkdir -p "$OUT/downloads"
  rm -f "$tarball"
  trap remove_deb_src_entry EXIT
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' 'Suites: bookworm' \
    'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
    >"$DEB_SRC_ENTRY"
  apt_update
  (cd "$OUT/downloads" &&
    apt-get source --download-only --tar-only "$QRENCODE_PACKAGE" >"$OUT/downloads/apt-source.log" 2>&1) ||
    { cat "$OUT/downloads/apt-source.log" >&2; exit 1; }
  remove_deb_src_entry
  trap - EXIT
  echo "$QRENCODE_SHA256  $tarball" | sha256sum -c --quiet -
}

# A static libqrencode: no tools, no tests, no PNG, no threads.
build_qrencode() {
  local stamp=$DEPS/.qrencode-$QRENCODE_SHA256
  [ -e "$stamp" ] && return 0
  echo "Building libqrencode for Windows"
  rm -rf "$OUT/qrencode-src" "$OUT/qrencode-build"
  mkdir -p "$OUT/qrencode-src"
  tar -xjf "$OUT/downloads/$QRENCODE_TARBALL" -C "$OUT/qrencode-src" --strip-components=1
  configure "$OUT/qrencode-build" "$OUT/qrencode-src" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$DEPS" -DBUILD_SHARED_LIBS=NO \
    -DWITH_TOOLS=NO -DWITH_TESTS=NO -DWITHOUT_PNG=YES -DCMAKE_DISABLE_FIND_PACKAGE_Threads=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_DISABLE_FIND_PACKAGE_Iconv=ON \
    >"$OUT/qrencode-build.log" 2>&1 || { cat "$OUT/qrencode-build.log" >&2; exit 1; }
  cmake --build "$OUT/qrencode-build" -j "$JOBS" --target install >>"$OUT/qrencode-build.log" 2>&1 ||
    { cat "$OUT/qrencode-build.log" >&2; exit 1; }
  touch "$stamp"
}

build_qrbmp() {
  echo "Building qrbmp.exe"
  configure "$OUT/qrbmp" "$ROOT" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_FIND_ROOT_PATH="$DEPS" -DCMAKE_BUILD_TYPE=Release -DQRBMP_WERROR=ON \
    -DQRBMP_TESTS="$tests" -DQRBMP_BENCH=OFF -DQRBMP_SANITIZE=OFF -DQRBMP_FUZZ=OFF \
    >"$OUT/qrbmp-build.log" 2>&1 ||
    { cat "$OUT/qrbmp-build.log" >&2; exit 1; }
  cmake --build "$OUT/qrbmp" -j "$JOBS" >>"$OUT/qrbmp-build.log" 2>&1 ||
    { cat "$OUT/qrbmp-build.log" >&2; exit 1; }
  cmp -s "$OUT/qrbmp/qrbmp.exe" "$OUT/qrbmp.exe" || cp "$OUT/qrbmp/qrbmp.exe" "$OUT/qrbmp.exe"
}

package_zip() {
  local zip=$OUT/qrbmp-windows-x64.zip
  [ "$zip" -nt "$OUT/qrbmp.exe" ] && [ "$zip" -nt "$ROOT/README.md" ] && return 0
  rm -f "$zip.tmp"
  zip -q -j -X "$zip.tmp" "$OUT/qrbmp.exe" "$ROOT/README.md"
  mv "$zip.tmp" "$zip"
}

need_packages "${WINDOWS_PACKAGES[@]}"
fetch_qrencode
build_qrencode
build_qrbmp
package_zip
echo "Built $OUT/qrbmp.exe and $OUT/qrbmp-windows-x64.zip"
