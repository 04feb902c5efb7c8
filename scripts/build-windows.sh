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
# changed, and runs in one checkout take turns. Needs root only to install
# packages that are missing.
#   scripts/build-windows.sh [--tests]
# QRBMP_DOWNLOADS names the folder where the libqrencode tarball is looked
# for (its SHA-256 checked) and fetched to; default build-windows/downloads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

preset=windows-release
[ "${1-}" = --tests ] && preset=windows-tests

OUT=$ROOT/build-windows
BINARY_ZIP=qrbmp-windows-x64.zip
SOURCE_ZIP=qrbmp-source.zip

# libqrencode comes from Debian's own source package; cmake/qrencode.cmake
# checks the tarball's SHA-256 and builds it.
QRENCODE_VERSION=4.1.1
QRENCODE_PACKAGE=qrencode=$QRENCODE_VERSION-1
QRENCODE_TARBALL=qrencode_$QRENCODE_VERSION.orig.tar.bz2
QRENCODE_SHA256=$(sed -n 's/^set(QRBMP_QRENCODE_SHA256 \([0-9a-f]\{64\}\))$/\1/p' \
  "$ROOT/cmake/qrencode.cmake")
DOWNLOADS=${QRBMP_DOWNLOADS:-$OUT/downloads}
TARBALL=$DOWNLOADS/$QRENCODE_TARBALL

WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 cmake make pkg-config
  bzip2 zip libxml2-utils wine64 git)
[ "$preset" = windows-tests ] && WINDOWS_PACKAGES+=(python3 qrencode zbar-tools locales)

# Downloads the upstream tarball with apt-get source, as any user, through a
# source list, package lists and cache of the build's own (build-windows/apt):
# one deb-src entry for bookworm main at the URI of the machine's own deb
# entry for it, so that a configured mirror or proxy is used, and signed by
# Debian's archive keyring (without it, by the keys the machine trusts), so
# that apt checks what it fetches. Nothing of the machine's is written. Only
# the .orig tarball is served, so --tar-only.
fetch_qrencode() {
  if echo "$QRENCODE_SHA256  $TARBALL" | sha256sum -c --status 2>/dev/null; then return 0; fi
  echo "Fetching $QRENCODE_PACKAGE source"
  local uri apt=$OUT/apt keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Label: Debian' \
    'Component: main' 'Target-Of: deb' 'Identifier: Packages' | head -n 1)
  if [ -z "$uri" ]; then
    echo "The $QRENCODE_PACKAGE source is fetched from the machine's deb entry for Debian" \
      "bookworm main, and it has none; put $QRENCODE_TARBALL (SHA-256 $QRENCODE_SHA256) into" \
      "$DOWNLOADS instead" >&2
    exit 1
  fi
  rm -rf "$apt"
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial" "$DOWNLOADS"
  {
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\n' "$uri"
    [ ! -r "$keyring" ] || printf 'Signed-By: %s\n' "$keyring"
  } >"$apt/sources/qrbmp.sources"
  local options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt/sources"
    -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  # Fetched beside the tarball's place and renamed into it once checked, so
  # that another checkout's build that uses the same QRBMP_DOWNLOADS never
  # sees a part of it.
  local fetched
  fetched=$(mktemp -d "$DOWNLOADS/.fetch.XXXXXX")
  (apt-get "${options[@]}" update && cd "$fetched" &&
    apt-get "${options[@]}" source --download-only --tar-only "$QRENCODE_PACKAGE") \
    >"$OUT/apt-source.log" 2>&1 || { cat "$OUT/apt-source.log" >&2; rm -rf "$fetched"; exit 1; }
  (cd "$fetched" && echo "$QRENCODE_SHA256  $QRENCODE_TARBALL" | sha256sum -c --quiet -) ||
    { rm -rf "$fetched"; exit 1; }
  mv -f "$fetched/$QRENCODE_TARBALL" "$TARBALL"
  rm -rf "$apt" "$fetched"
}

# qrbmp.exe, with libqrencode built from the tarball into the same folder
# (cmake/qrencode.cmake).
build_qrbmp() {
  echo "Building qrbmp.exe"
  configure "$preset" -DQRBMP_QRENCODE_TARBALL="$TARBALL"
  build "$preset"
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
PREFIX (cmake/qrencode.cmake shows how it is built here), and build qrbmp
against it:

  cmake -S qrbmp-source -B build-win -DCMAKE_FIND_ROOT_PATH=PREFIX \\
        -DCMAKE_TOOLCHAIN_FILE=qrbmp-source/cmake/mingw-w64-x86_64.cmake \\
        -DBUILD_TESTING=OFF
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
take_turns "$OUT" "$@"
source_identity
fetch_qrencode
build_qrbmp
package_release
echo "Built $OUT/qrbmp.exe"
