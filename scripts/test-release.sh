#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the release of the current commit (scripts/build-release.sh) twice:
# in a fresh clone in a plain folder, and from that clone's qrbmp-source.zip,
# unpacked in a folder whose path holds spaces and letters beyond ASCII
# ("Mes téléchargements/qr bmp", as a user's downloads folder may be
# called); checks that the binary archives come out byte for byte the same,
# that the unpacked source passes reuse lint, and that a second fresh clone
# in that odd folder makes the same qrbmp-source.zip (nothing is compiled
# for it), each line of SHA256SUMS holding for the files made there; then
# checks what the release holds
# (tests/release/release_test.py, against a Linux build of the commit), that
# each binary archive relinks offline from itself alone
# (tests/release/relink_test.py), runs the end-to-end tests against the
# Linux release binaries as built (x86-64 here, the ARM ones under qemu-user:
# the presets linux-ARCH) and reads the hardening back from the release
# binaries (tests/release/hardening_test.py).
# Uncommitted changes take no part: the clones are of the commit. The
# clones take the libqrencode tarball and musl-dev from the downloads folder
# (DOWNLOADS in scripts/lib/lib.sh, or QRBMP_DOWNLOADS), and they are fetched
# there if they are missing. With QRBMP_JUNIT_DIR set, each check is
# a case of a JUnit report there.
#   scripts/test-release.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

# Each Linux machine's binutils read its binary.
machine_binutils=()
for arch in "${LINUX_MACHINES[@]}"; do
  linux_machine "$arch"
  machine_binutils+=("binutils-${MACHINE_COMPILER//_/-}")
done
need_packages git zip unzip python3 python3-license-expression reuse binutils \
  binutils-mingw-w64-x86-64 "${machine_binutils[@]}" qemu-user-static wine64 strace \
  "${READER_PACKAGES[@]}"

echo "== release: built in a fresh clone"
commit=$(git -C "$ROOT" rev-parse HEAD)
[ -z "$(git -C "$ROOT" status --porcelain)" ] ||
  echo "(uncommitted changes are not checked here: this builds commit ${commit:0:12})"
export QRBMP_DOWNLOADS=$DOWNLOADS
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
# what follows it too, and has what a path given unquoted to a compiler or
# a shell would split or mangle. The binaries are built there from the
# unpacked source zip (its own libqrencode tarball, QRBMP_DOWNLOADS unset),
# which so shows both that they do not depend on the folder and that the
# source zip builds them; a clone there makes the source zip again.
a=$first/qrbmp
odd="$second/Mes téléchargements"
b="$odd/qr bmp"
clone "$a"
build_in "$a" "$first/build.log"
binaries=(qrbmp-windows-x64.zip)
for arch in "${LINUX_MACHINES[@]}"; do
  binaries+=("qrbmp-linux-$arch.tar.gz")
done

echo "== the source zip, unpacked in the odd folder, passes reuse lint and builds the same binary archives"
mkdir -p "$odd"
unzip -q "$a/build-release/qrbmp-source.zip" -d "$odd"
mv "$odd/qrbmp-source" "$b"
run_case release "qrbmp-source.zip passes reuse lint" \
  bash -c 'cd "$1" && reuse lint' reuse "$b"
build_in "$b" "$second/build.log" -u QRBMP_DOWNLOADS
for file in "${binaries[@]}"; do
  run_case release "$file: the same bytes from the source zip in another folder" \
    cmp "$a/build-release/$file" "$b/build-release/$file"
done

echo "== a clone in the odd folder makes the same source zip"
clone "$odd/clone"
(cd "$odd/clone" && bash scripts/build-release.sh --source-zip >"$second/source.log" 2>&1) ||
  { cat "$second/source.log" >&2; exit 1; }
run_case release "qrbmp-source.zip: the same bytes from two folders" \
  cmp "$a/build-release/qrbmp-source.zip" "$odd/clone/build-release/qrbmp-source.zip"
# Each line of SHA256SUMS holds for the file made in the odd folder: the
# binary archives from the source zip, the source zip from the clone.
run_case release "SHA256SUMS: each line holds in the other folder" bash -c \
  'cd "$1" && cp "$2/qrbmp-source.zip" . && sha256sum --strict -c "$3" &&
  [ "$(wc -l <"$3")" -eq "$4" ]' sums "$b/build-release" "$odd/clone/build-release" \
  "$a/build-release/SHA256SUMS" $((${#binaries[@]} + 1))
echo "SHA256SUMS from $a:"
cat "$a/build-release/SHA256SUMS"

status=0
echo "== what the release holds"
(cd "$a" && cmake --workflow --preset default >"$first/reference.log" 2>&1) ||
  { cat "$first/reference.log" >&2; exit 1; }
# Debian's own Python, which has Debian's license_expression for the
# license checks of the bills of materials.
QRBMP_TEST_NAME=release_contents \
  /usr/bin/python3 "$a/tests/release/release_test.py" --checkout "$a" \
  --reference "$a/build/qrbmp" || status=1

echo "== each binary archive relinks with a changed libqrencode, offline, from itself alone"
QRBMP_TEST_NAME=release_relink \
  /usr/bin/python3 "$a/tests/release/relink_test.py" --release "$a/build-release" || status=1

echo "== the end-to-end tests against the Linux release binaries"
# The binaries that the archives hold, tested in their build folders,
# configured as scripts/build-release.sh configured them: the test build
# adds the tests' helpers and leaves qrbmp as it is.
for arch in "${LINUX_MACHINES[@]}"; do
  echo "-- linux-$arch"
  (cd "$a" && configure "linux-$arch" -DQRBMP_QRENCODE_TARBALL="$QRENCODE_TARBALL" &&
    build "linux-$arch")
  run_case release "linux-$arch: the binary tested is the one in its archive" \
    cmp "$a/build-linux-$arch/qrbmp" <(tar -xzOf "$a/build-release/qrbmp-linux-$arch.tar.gz" \
    "qrbmp-linux-$arch/qrbmp") || status=1
  # The x86-64 one runs e2e_no_proc too: in a bare chroot, with no /proc.
  # Each preset's reports go to a folder of their own, where its entries
  # name its case reports.
  (cd "$a" && QRBMP_JUNIT_DIR=${QRBMP_JUNIT_DIR:+$QRBMP_JUNIT_DIR/linux-$arch} &&
    run_ctest "linux-$arch" -j "$JOBS") || status=1
done

echo "== the hardening of the release binaries"
# Each binary is held to what its C library and machine can give (musl has
# no fortified calls, ARM no CET), read with its machine's binutils, function
# by function for the objects its build compiled.
# compiled FOLDER OBJECT-SUFFIX: the hardening test's options naming them.
compiled() {
  echo --own "$1/CMakeFiles/qrbmp.dir/src/main.cpp$2" "$1/libqrbmp_core.a" \
    --qrencode "$1/qrencode/lib/libqrencode.a"
}
# shellcheck disable=SC2046
QRBMP_TEST_NAME=hardening_windows \
  python3 "$a/tests/release/hardening_test.py" --binary "$a/build-windows/qrbmp.exe" \
  $(compiled "$a/build-windows/qrbmp" .obj) || status=1
for arch in "${LINUX_MACHINES[@]}"; do
  linux_machine "$arch"
  # shellcheck disable=SC2046
  QRBMP_TEST_NAME=hardening_linux_$arch \
    python3 "$a/tests/release/hardening_test.py" --binary "$a/build-linux-$arch/qrbmp" \
    --objdump "$MACHINE_COMPILER-objdump" --nm "$MACHINE_COMPILER-nm" \
    $(compiled "$a/build-linux-$arch" .o) || status=1
done
exit "$status"
