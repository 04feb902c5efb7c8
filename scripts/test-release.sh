#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the Windows release of the current commit in two fresh clones in
# different folders and checks that qrbmp.exe, both zips and SHA256SUMS come
# out byte for byte the same; builds it a third time from the first's
# unpacked qrbmp-source.zip, which must give the same qrbmp.exe and binary
# zip; then checks what the release holds (tests/release_test.py).
# Uncommitted changes take no part: the clones are of the commit. The
# clones take the libqrencode tarball from QRBMP_DOWNLOADS (default
# build-windows/downloads, where scripts/build-windows.sh keeps it), and it
# is fetched there if it is missing.
#   scripts/test-release.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages git zip unzip python3

echo "== Windows release: two builds in different folders give the same bytes"
commit=$(git -C "$ROOT" rev-parse HEAD)
[ -z "$(git -C "$ROOT" status --porcelain)" ] ||
  echo "(uncommitted changes are not checked here: this builds commit ${commit:0:12})"
export QRBMP_DOWNLOADS=${QRBMP_DOWNLOADS:-$ROOT/build-windows/downloads}
first=$(mktemp -d /tmp/qrbmp-release.XXXXXX)
second=$(mktemp -d /tmp/qrbmp-release.XXXXXX)
trap 'rm -rf "$first" "$second"' EXIT

# build_in FOLDER LOG [ENV...]: runs scripts/build-windows.sh there.
build_in() {
  local folder=$1 log=$2
  shift 2
  (cd "$folder" && env "$@" bash scripts/build-windows.sh >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
}

# clone FOLDER: the commit, checked out in a new repository there.
clone() {
  git init -q "$1"
  git -C "$1" fetch -q "$ROOT" HEAD
  git -C "$1" checkout -q --detach FETCH_HEAD
  [ "$(git -C "$1" rev-parse HEAD)" = "$commit" ] || { echo "clone of $1 is not $commit" >&2; exit 1; }
}

# The second folder's path is longer, so that a path kept anywhere shifts
# what follows it too.
a=$first/qrbmp
b=$second/a-longer-folder/qrbmp
clone "$a"
clone "$b"
build_in "$a" "$first/build.log"
build_in "$b" "$second/build.log"
for file in qrbmp.exe qrbmp-windows-x64.zip qrbmp-source.zip SHA256SUMS; do
  cmp "$a/build-windows/$file" "$b/build-windows/$file"
done
sha256sum "$a/build-windows/qrbmp.exe" "$b/build-windows/qrbmp.exe"

echo "== the unpacked source zip builds the same qrbmp.exe and binary zip"
unpacked=$second/unpacked
mkdir "$unpacked"
unzip -q "$a/build-windows/qrbmp-source.zip" -d "$unpacked"
build_in "$unpacked/qrbmp-source" "$second/unpacked.log" -u QRBMP_DOWNLOADS
for file in qrbmp.exe qrbmp-windows-x64.zip; do
  cmp "$a/build-windows/$file" "$unpacked/qrbmp-source/build-windows/$file"
done
(cd "$unpacked/qrbmp-source/build-windows" && sha256sum -c "$a/build-windows/SHA256SUMS" --ignore-missing)

echo "== what the release holds"
python3 "$a/tests/release_test.py" --checkout "$a"
