#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the release of the current commit (scripts/build-release.sh) in two
# fresh clones in different folders and checks that both binary archives,
# the source zip and SHA256SUMS come out byte for byte the same; checks that
# the first's qrbmp-source.zip, unpacked, passes reuse lint and builds the
# same two binary archives; then checks what the release holds
# (tests/release_test.py, against a Linux build of the commit) and reads the
# hardening back from both release binaries (tests/hardening_test.py).
# Uncommitted changes take no part: the clones are of the commit. The
# clones take the libqrencode tarball from QRBMP_DOWNLOADS (default
# build-windows/downloads, where scripts/build-windows.sh keeps it), and it
# is fetched there if it is missing. With QRBMP_JUNIT_DIR set, each check is
# a case of a JUnit report there.
#   scripts/test-release.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

need_packages git zip unzip python3 reuse binutils binutils-mingw-w64-x86-64

echo "== release: two builds in different folders give the same bytes"
commit=$(git -C "$ROOT" rev-parse HEAD)
[ -z "$(git -C "$ROOT" status --porcelain)" ] ||
  echo "(uncommitted changes are not checked here: this builds commit ${commit:0:12})"
export QRBMP_DOWNLOADS=${QRBMP_DOWNLOADS:-$ROOT/build-windows/downloads}
first=$(mktemp -d /tmp/qrbmp-release.XXXXXX)
second=$(mktemp -d /tmp/qrbmp-release.XXXXXX)
trap 'rm -rf "$first" "$second"' EXIT

# build_in FOLDER LOG [ENV...]: runs scripts/build-release.sh there.
build_in() {
  local folder=$1 log=$2
  shift 2
  (cd "$folder" && env "$@" bash scripts/build-release.sh >"$log" 2>&1) || { cat "$log" >&2; exit 1; }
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
release=(qrbmp-windows-x64.zip qrbmp-linux-x86_64.tar.gz qrbmp-source.zip SHA256SUMS)
for file in "${release[@]}"; do
  run_case release "$file: the same bytes from two folders" \
    cmp "$a/build-release/$file" "$b/build-release/$file"
done
(cd "$a/build-release" && sha256sum "${release[@]}")

echo "== the unpacked source zip passes reuse lint and builds the same binary archives"
unpacked=$second/unpacked
mkdir "$unpacked"
unzip -q "$a/build-release/qrbmp-source.zip" -d "$unpacked"
run_case release "qrbmp-source.zip passes reuse lint" \
  bash -c 'cd "$1" && reuse lint' reuse "$unpacked/qrbmp-source"
build_in "$unpacked/qrbmp-source" "$second/unpacked.log" -u QRBMP_DOWNLOADS
for file in qrbmp-windows-x64.zip qrbmp-linux-x86_64.tar.gz; do
  run_case release "$file: the same bytes from the source zip" \
    cmp "$a/build-release/$file" "$unpacked/qrbmp-source/build-release/$file"
done
(cd "$unpacked/qrbmp-source/build-release" &&
  sha256sum -c "$a/build-release/SHA256SUMS" --ignore-missing)

echo "== what the release holds"
(cd "$a" && cmake --workflow --preset default >"$first/reference.log" 2>&1) ||
  { cat "$first/reference.log" >&2; exit 1; }
QRBMP_TEST_NAME=release_contents \
  python3 "$a/tests/release_test.py" --checkout "$a" --reference "$a/build/qrbmp"

echo "== the hardening of the release binaries"
QRBMP_TEST_NAME=hardening_linux_static \
  python3 "$a/tests/hardening_test.py" --binary "$a/build-linux-static/qrbmp"
QRBMP_TEST_NAME=hardening_windows \
  python3 "$a/tests/hardening_test.py" --binary "$a/build-windows/qrbmp.exe" \
  --objdump x86_64-w64-mingw32-objdump
