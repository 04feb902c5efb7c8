#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Cross-builds the Windows tool with MinGW-w64, with libqrencode built from
# Debian's source tarball of it (fetched and checked here), and leaves it as
# build-windows/qrbmp.exe; scripts/build-release.sh makes the release of it.
# With --tests it also builds what scripts/test-windows.sh runs under Wine. A
# second run redoes only what changed, and runs in one checkout take turns.
# Needs root only to install packages that are missing.
#   scripts/build-windows.sh [--tests]
# QRBMP_DOWNLOADS names the folder where the libqrencode tarball is looked
# for (its SHA-256 checked) and fetched to; default build-windows/downloads.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

preset=windows-release
[ "${1-}" = --tests ] && preset=windows-tests

OUT=$ROOT/build-windows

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
  bzip2 libxml2-utils wine64)
[ "$preset" = windows-tests ] &&
  WINDOWS_PACKAGES+=(python3 python3-pefile libqrencode4 locales "${READER_PACKAGES[@]}")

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

need_packages "${WINDOWS_PACKAGES[@]}"
take_turns "$OUT" "$@"
# The release is made in build-release/ (scripts/build-release.sh); one made
# here by an older version of this script would only mislead.
rm -rf "$OUT/qrbmp-windows-x64.zip" "$OUT/qrbmp-source.zip" "$OUT/SHA256SUMS" "$OUT/release"
fetch_qrencode
build_qrbmp
echo "Built $OUT/qrbmp.exe"
