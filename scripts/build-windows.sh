#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Cross-builds the Windows tool with MinGW-w64 and leaves in build-windows/
# qrbmp.exe and its release beside it: qrbmp-windows-x64.zip (qrbmp.exe,
# README.md, LICENSE, and libqrencode's license and notice), qrbmp-source.zip
# (the commit's source and the libqrencode tarball that was built) and
# SHA256SUMS over the three. The same commit gives the same bytes in any
# folder: every file in the zips carries the commit's date. A work tree with
# uncommitted changes gets qrbmp.exe but no release, since that exe is not
# the commit's. In an unpacked qrbmp-source.zip it makes qrbmp.exe and
# qrbmp-windows-x64.zip again. With --tests it also builds what
# scripts/test-windows.sh runs under Wine. A second run redoes only what
# changed.
#   scripts/build-windows.sh [--tests]
# QRBMP_DOWNLOADS names the folder where the libqrencode tarball is looked
# for (its SHA-256 checked) and fetched to; default build-windows/downloads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

tests=OFF
[ "${1-}" = --tests ] && tests=ON

OUT=$ROOT/build-windows
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
DEPS=$OUT/deps  # libqrencode for Windows: include/, lib/, lib/pkgconfig/
BINARY_ZIP=qrbmp-windows-x64.zip
SOURCE_ZIP=qrbmp-source.zip

# libqrencode comes from Debian's own source package.
QRENCODE_VERSION=4.1.1
QRENCODE_PACKAGE=qrencode=$QRENCODE_VERSION-1
QRENCODE_TARBALL=qrencode_$QRENCODE_VERSION.orig.tar.bz2
QRENCODE_SHA256=e455d9732f8041cf5b9c388e345a641fd15707860f928e94507b1961256a6923
DOWNLOADS=${QRBMP_DOWNLOADS:-$OUT/downloads}
TARBALL=$DOWNLOADS/$QRENCODE_TARBALL
DEB_SRC_ENTRY=/etc/apt/sources.list.d/qrbmp-bookworm-src.sources

WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 cmake make pkg-config
  bzip2 zip libxml2-utils wine64 git)
[ "$tests" = ON ] && WINDOWS_PACKAGES+=(python3 python3-pefile qrencode zbar-tools locales)

remove_deb_src_entry() {
  [ -e "$DEB_SRC_ENTRY" ] || return 0
  rm -f "$DEB_SRC_ENTRY"
  apt_update || true  # forget the source index again
}

# Downloads the upstream tarball through a deb-src entry for bookworm, made
# from the machine's own deb entry for it and kept only for the download.
# Only the .orig tarball is served, so --tar-only.
fetch_qrencode() {
  if echo "$QRENCODE_SHA256  $TARBALL" | sha256sum -c --status 2>/dev/null; then return 0; fi
  echo "Fetching $QRENCODE_PACKAGE source"
  local entry
  entry=$(bash "$ROOT/scripts/deb-src-entry.sh") || {
    echo "The $QRENCODE_PACKAGE source is fetched through a deb-src entry made from that deb" \
      "entry; without one, put $QRENCODE_TARBALL (SHA-256 $QRENCODE_SHA256) into $DOWNLOADS" >&2
    exit 1
  }
  mkdir -p "$DOWNLOADS"
  rm -f "$TARBALL"
  # One download at a time on this machine: another run (a second checkout
  # tested at once) would otherwise remove the shared entry under this one's
  # apt-get source. The lock is on the folder of the entries, which only
  # root can change; it goes with the script's end.
  local sources_lock
  exec {sources_lock}</etc/apt/sources.list.d
  if ! flock -n "$sources_lock"; then
    echo "Waiting for another run's download through a deb-src entry"
    flock "$sources_lock"
  fi
  trap remove_deb_src_entry EXIT
  printf '%s\n' "$entry" >"$DEB_SRC_ENTRY"
  apt_update
  (cd "$DOWNLOADS" &&
    apt-get source --download-only --tar-only "$QRENCODE_PACKAGE" >"$DOWNLOADS/apt-source.log" 2>&1) ||
    { cat "$DOWNLOADS/apt-source.log" >&2; exit 1; }
  remove_deb_src_entry
  trap - EXIT
  exec {sources_lock}<&-
  echo "$QRENCODE_SHA256  $TARBALL" | sha256sum -c --quiet -
}

# A static libqrencode: no tools, no tests, no PNG, no threads. Built again
# when the tarball or the toolchain file changes, and when it was installed
# for another place (a checkout copied with its build-windows/), since its
# pkg-config file names the folder it was installed to.
build_qrencode() {
  local stamp
  stamp=$DEPS/.qrencode-$QRENCODE_SHA256-$(sha256sum "$TOOLCHAIN" | cut -c1-16)
  [ -e "$stamp" ] && grep -qxF "prefix=$DEPS" "$DEPS/lib/pkgconfig/libqrencode.pc" 2>/dev/null &&
    return 0
  echo "Building libqrencode for Windows"
  rm -rf "$OUT/qrencode-src" "$OUT/qrencode-build" "$DEPS"
  mkdir -p "$OUT/qrencode-src"
  tar -xjf "$TARBALL" -C "$OUT/qrencode-src" --strip-components=1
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

# What is being built: COMMIT, SOURCE_DATE_EPOCH (the commit's date) and
# CLEAN (yes, no, or unknown outside a checkout). From git in a checkout; in
# an unpacked source zip from scripts/source-commit, which git archive filled
# in (export-subst in .gitattributes).
source_identity() {
  if [ "$(git -C "$ROOT" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$ROOT" && pwd -P)" ]; then
    COMMIT=$(git -C "$ROOT" rev-parse HEAD)
    SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct HEAD)
    CLEAN=no
    [ -z "$(git -C "$ROOT" status --porcelain)" ] && CLEAN=yes
  else
    COMMIT=$(sed -n 's/^commit \([0-9a-f]\{40\}\)$/\1/p' "$ROOT/scripts/source-commit")
    SOURCE_DATE_EPOCH=$(sed -n 's/^date \([0-9]\{1,\}\)$/\1/p' "$ROOT/scripts/source-commit")
    CLEAN=unknown
    if [ -z "$COMMIT" ] || [ -z "$SOURCE_DATE_EPOCH" ]; then
      echo "$ROOT is neither a git checkout nor an unpacked $SOURCE_ZIP" >&2
      exit 1
    fi
  fi
  export SOURCE_DATE_EPOCH
}

# zip_folder FOLDER ZIP: FOLDER's files in name order, each with the commit's
# date and mode 0644 or 0755, and nothing else of this machine (-X: no owners,
# no further time stamps). ZIP is replaced only when its bytes change.
zip_folder() {
  local folder=$1 zip=$2
  find "$folder" -type f ! -perm -u=x -exec chmod 0644 {} +
  find "$folder" -type f -perm -u=x -exec chmod 0755 {} +
  find "$folder" -type f -exec touch -d "@$SOURCE_DATE_EPOCH" {} +
  rm -f "$zip.tmp"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    TZ=UTC zip -q -X -D "$zip.tmp" -@)
  if cmp -s "$zip.tmp" "$zip"; then rm "$zip.tmp"; else mv "$zip.tmp" "$zip"; fi
}

# What the LGPL asks to go with the library: who holds it (as the tarball's
# README names them), its license, where its source is and how to relink.
# Those holders are libqrencode's, not this file's: reuse is told to skip them.
# REUSE-IgnoreStart
qrencode_notice() {
  cat <<EOF
qrbmp.exe contains libqrencode $QRENCODE_VERSION, linked statically.

libqrencode $QRENCODE_VERSION
Copyright (C) 2006-2018 Kentaro Fukuchi
Its Reed-Solomon encoder: Copyright (C) 2002, 2003, 2004, 2006 Phil Karn, KA9Q

libqrencode is free software; you can redistribute it and/or modify it under
the terms of the GNU Lesser General Public License as published by the Free
Software Foundation; either version 2.1 of the License, or any later version
(SPDX: LGPL-2.1-or-later). It is distributed WITHOUT ANY WARRANTY. The text of
the license is in libqrencode-COPYING.txt.

Source: $SOURCE_ZIP, published beside this zip, holds the source tarball
that was built, build-windows/downloads/$QRENCODE_TARBALL
(SHA-256 $QRENCODE_SHA256),
with qrbmp's own source (MIT License, see LICENSE) at the same commit. The
tarball is also the upstream source of Debian's source package
qrencode $QRENCODE_VERSION-1.

Relinking: on Debian 12, unzip $SOURCE_ZIP; scripts/build-windows.sh in
qrbmp-source makes this qrbmp.exe again, byte for byte. To link a changed
libqrencode instead, build it for Windows as a static library into a folder
PREFIX, as that script's build_qrencode does, and build qrbmp against it:

  cmake -S qrbmp-source -B build-win -DCMAKE_FIND_ROOT_PATH=PREFIX \\
        -DCMAKE_TOOLCHAIN_FILE=qrbmp-source/cmake/mingw-w64-x86_64.cmake \\
        -DQRBMP_TESTS=OFF
  cmake --build build-win
EOF
}
# REUSE-IgnoreEnd

package_binary() {
  local stage=$OUT/release/binary
  rm -rf "$stage"
  mkdir -p "$stage"
  cp "$OUT/qrbmp.exe" "$ROOT/README.md" "$ROOT/LICENSE" "$stage/"
  tar -xjOf "$TARBALL" "qrencode-$QRENCODE_VERSION/COPYING" >"$stage/libqrencode-COPYING.txt"
  qrencode_notice >"$stage/libqrencode-NOTICE.txt"
  zip_folder "$stage" "$OUT/$BINARY_ZIP"
}

package_source() {
  local stage=$OUT/release/source
  rm -rf "$stage"
  mkdir -p "$stage/qrbmp-source/build-windows/downloads"
  git -C "$ROOT" archive --format=tar --prefix=qrbmp-source/ "$COMMIT" |
    tar -x --no-same-owner -C "$stage"
  cp "$TARBALL" "$stage/qrbmp-source/build-windows/downloads/"
  zip_folder "$stage" "$OUT/$SOURCE_ZIP"
}

# The release of a clean checkout, or the binary zip of an unpacked source
# zip, which does not make itself again; SHA256SUMS over what was made.
package_release() {
  local files=(qrbmp.exe "$BINARY_ZIP")
  rm -f "$OUT/SHA256SUMS"
  if [ "$CLEAN" = no ]; then
    rm -f "$OUT/$BINARY_ZIP" "$OUT/$SOURCE_ZIP"
    echo "No release made: the work tree has uncommitted changes, which qrbmp.exe holds but" \
      "commit ${COMMIT:0:12} does not; commit them, or build a clean checkout"
    return 0
  fi
  package_binary
  if [ "$CLEAN" = yes ]; then
    package_source
    files+=("$SOURCE_ZIP")
  fi
  (cd "$OUT" && sha256sum "${files[@]}") >"$OUT/SHA256SUMS"
  echo "Release of commit ${COMMIT:0:12} in $OUT: ${files[*]} SHA256SUMS"
}

need_packages "${WINDOWS_PACKAGES[@]}"
source_identity
fetch_qrencode
build_qrencode
build_qrbmp
package_release
echo "Built $OUT/qrbmp.exe"
