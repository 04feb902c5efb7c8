#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Cross-builds the Windows tool with MinGW-w64, with libqrencode built from
# Debian's source tarball of it (fetched and checked here), and leaves it as
# build-windows/qrbmp.exe; scripts/build-release.sh makes the release of it.
# With --tests it also builds what scripts/test-windows.sh runs under Wine;
# with --coverage, the same built for gcov in build-windows/coverage/ (the
# preset windows-coverage, which scripts/coverage-windows.sh runs), leaving
# build-windows/qrbmp.exe alone. A second run redoes only what changed, and
# runs in one checkout take turns. Needs root only to install packages that
# are missing.
#   scripts/build-windows.sh [--tests | --coverage]
# QRBMP_DOWNLOADS names the folder where the libqrencode tarball is looked
# for (its SHA-256 checked) and fetched to; default downloads/ (DOWNLOADS in
# scripts/lib/lib.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

preset=windows-release
[ "${1-}" = --tests ] && preset=windows-tests
[ "${1-}" = --coverage ] && preset=windows-coverage

OUT=$ROOT/build-windows

WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 cmake make pkg-config
  bzip2 libxml2-utils wine64)
[ "$preset" = windows-release ] ||
  WINDOWS_PACKAGES+=(python3 python3-pefile libqrencode4 locales googletest "${READER_PACKAGES[@]}")
[ "$preset" = windows-coverage ] && WINDOWS_PACKAGES+=(gcovr)

# qrbmp.exe, with libqrencode built from the tarball into the same folder
# (cmake/qrencode.cmake).
build_qrbmp() {
  echo "Building qrbmp.exe"
  configure "$preset" -DQRBMP_QRENCODE_TARBALL="$QRENCODE_TARBALL"
  build "$preset"
  [ "$preset" = windows-coverage ] && return
  cmp -s "$OUT/qrbmp/qrbmp.exe" "$OUT/qrbmp.exe" || cp "$OUT/qrbmp/qrbmp.exe" "$OUT/qrbmp.exe"
}

need_packages "${WINDOWS_PACKAGES[@]}"
take_turns "$OUT" "$@"
# The release is made in build-release/ (scripts/build-release.sh); release
# files in this folder are none of this script's and would only mislead.
rm -rf "$OUT/qrbmp-windows-x64.zip" "$OUT/qrbmp-source.zip" "$OUT/SHA256SUMS" "$OUT/release"
fetch_qrencode "$OUT"
build_qrbmp
if [ "$preset" = windows-coverage ]; then
  echo "Built $OUT/coverage/qrbmp.exe"
else
  echo "Built $OUT/qrbmp.exe"
fi
