#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Builds the whole release of the current commit into build-release/:
#
#   qrbmp-windows-x64.zip       qrbmp.exe (cross-built with MinGW-w64 by
#                               scripts/build-windows.sh), README.txt (from
#                               README.md), LICENSE.txt and what goes with
#                               what it links in, its text files with CRLF
#                               line ends
#   qrbmp-linux-MACHINE.tar.gz  for each MACHINE of cmake/linux-machines.txt:
#                               qrbmp-linux-MACHINE/ with one static binary
#                               (musl and libqrencode linked in), a README.md
#                               for its users (from README.md), LICENSE
#                               and the same kind of files beside it
#   qrbmp-source.zip            the commit's source (git archive) and the
#                               libqrencode tarball that all were built from
#   SHA256SUMS                  over the archives
#
# Beside each binary, so that each archive may be passed on alone:
# libqrencode's source tarball as published, its license (the LGPL 2.1) and
# notice (what the tarball is), what relinks the binary with a changed
# libqrencode from the archive alone (RELINK.txt and relink/: qrbmp's own
# objects, the link command and a script, scripts/lib/relink-kit.py), the
# notices of the runtime linked in (MinGW-w64 and GCC, or musl and GCC), an
# SPDX bill of materials and the toolchain record
# (scripts/lib/release-manifest.py). The same commit
# gives the same bytes in any folder: every file carries the commit's date
# and the archives nothing of this machine. A work tree with uncommitted
# changes gets no release, since its binaries are not the commit's. In an
# unpacked qrbmp-source.zip it makes the binary archives again, not the
# source zip. A second run redoes only what changed, and runs in one
# checkout take turns.
#   scripts/build-release.sh [--source-zip]
# --source-zip: qrbmp-source.zip alone, nothing compiled (scripts/test-release.sh
# checks with it that another folder makes the same one).
# QRBMP_DOWNLOADS names the folder where the libqrencode tarball and musl-dev
# are looked for and fetched to (default downloads/, scripts/lib/lib.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/lib.sh"

OUT=$ROOT/build-release
STAGE=$OUT/stage
WINDOWS_ZIP=qrbmp-windows-x64.zip
# The Linux machines (cmake/linux-machines.txt), as their build folders
# build-linux-ARCH/ name them, each built with the preset linux-release
# (configure linux-ARCH, machine_preset in scripts/lib/lib.sh).
LINUX_ARCHES=("${LINUX_MACHINES[@]}")
SOURCE_ZIP=qrbmp-source.zip

VERSION=$(sed -n 's/^project(qrbmp VERSION \([0-9.]*\) .*$/\1/p' "$ROOT/CMakeLists.txt")
export QRBMP_DOWNLOADS=$DOWNLOADS
TARBALL=$QRENCODE_TARBALL
# Where the tarball lies in the source zip: where the presets look for it.
TARBALL_IN_SOURCE=downloads/$QRENCODE_TARBALL_NAME

need_packages "${BUILD_PACKAGES[@]}" python3 git zip tar gzip bzip2
take_turns "$OUT" "$@"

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

# normalise FOLDER: every file and folder under FOLDER with the commit's date
# and mode 0644, or 0755 for folders and executables.
normalise() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f ! -perm -u=x -exec chmod 0644 {} +
  find "$1" -type f -perm -u=x -exec chmod 0755 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# replace NEW FILE: FILE becomes NEW unless it has those bytes already.
replace() {
  if cmp -s "$1" "$2"; then rm "$1"; else mv "$1" "$2"; fi
}

# zip_folder FOLDER ZIP: FOLDER's files in name order, and nothing else of
# this machine (-X: no owners, no further time stamps).
zip_folder() {
  local folder=$1 zip=$2
  normalise "$folder"
  rm -f "$zip.tmp"
  (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort |
    TZ=UTC zip -q -X -D "$zip.tmp" -@)
  replace "$zip.tmp" "$zip"
}

# tar_folder PARENT NAME TAR: PARENT/NAME as a gzipped tar: entries in name
# order, owned by 0:0 without names, and gzip's header without a name or a
# time.
tar_folder() {
  local parent=$1 name=$2 tar=$3
  normalise "$parent/$name"
  LC_ALL=C tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner -C "$parent" -cf - "$name" | gzip -9 -n >"$tar.tmp"
  replace "$tar.tmp" "$tar"
}

# build_linux ARCH: build-linux-ARCH/qrbmp, static on musl (prepare_musl,
# cmake/musl-ARCH.cmake).
build_linux() {
  echo "Building the static Linux qrbmp for $1"
  prepare_musl "$1"
  configure "linux-$1" -DQRBMP_QRENCODE_TARBALL="$TARBALL"
  build "linux-$1" qrbmp
}

# The targets, each packed into an archive of its own.
TARGETS=(windows)
for arch in "${LINUX_ARCHES[@]}"; do TARGETS+=("linux-$arch"); done

# archive_of TARGET: the name of the target's archive.
archive_of() {
  case $1 in
    windows) echo "$WINDOWS_ZIP" ;;
    linux-*) echo "qrbmp-$1.tar.gz" ;;
  esac
}

# package TARGET: the target's archive, from its binary and what goes with
# it; the bill of materials is made last, over every other file.
package() {
  local target=$1 archive stage inside='' folder binary build musl_deb='' link_map=''
  archive=$(archive_of "$target")
  stage=$STAGE/$target
  rm -rf "$stage"
  [ "$target" = windows ] || inside=qrbmp-$target
  folder=$stage${inside:+/$inside}
  mkdir -p "$folder"
  # The zip's text files have CRLF line ends and .txt names, as Notepad
  # needs them.
  if [ "$target" = windows ]; then
    binary=$folder/qrbmp.exe build=$ROOT/build-windows/qrbmp
    # What the binary links of the MinGW-w64 runtime, for its licenses.
    link_map=$ROOT/build-windows/qrbmp/qrbmp.exe.map
    cp "$ROOT/build-windows/qrbmp.exe" "$binary"
    python3 "$ROOT/scripts/lib/archive-readme.py" windows "$ROOT/README.md" | sed 's/$/\r/' \
      >"$folder/README.txt"
    sed 's/$/\r/' "$ROOT/LICENSE" >"$folder/LICENSE.txt"
  else
    binary=$folder/qrbmp build=$ROOT/build-$target
    musl_deb=$(musl_deb "${target#linux-}")
    # What the binary links of musl, for its licenses.
    link_map=$ROOT/build-$target/qrbmp.map
    cp "$ROOT/build-$target/qrbmp" "$binary"
    python3 "$ROOT/scripts/lib/archive-readme.py" linux "${target#linux-}" "$ROOT/README.md" \
      >"$folder/README.md"
    cp "$ROOT/LICENSE" "$folder/"
  fi
  cp "$TARBALL" "$folder/"
  python3 "$ROOT/scripts/lib/relink-kit.py" --target "$target" --build "$build" --root "$ROOT" \
    --binary "$(basename "$binary")" --musl-deb "$musl_deb" \
    --tarball-name "$QRENCODE_TARBALL_NAME" "$folder"
  python3 "$ROOT/scripts/lib/release-manifest.py" --target "$target" --binary "$binary" \
    --archive "$archive" --archive-folder "$inside" \
    --source-archive "$SOURCE_ZIP" --version "$VERSION" --commit "$COMMIT" \
    --qrencode-tarball "$folder/$QRENCODE_TARBALL_NAME" --qrencode-version "$QRENCODE_VERSION" \
    --musl-deb "$musl_deb" --link-map "$link_map" "$folder"
  if [ "$target" = windows ]; then
    zip_folder "$stage" "$OUT/$archive"
  else
    tar_folder "$stage" "$inside" "$OUT/$archive"
  fi
}

# The commit's files and the tarball, with what REUSE needs to know the
# tarball's license: a .license file beside it and the LGPL's text in
# LICENSES/ (taken from the tarball), so that reuse lint passes in the
# unpacked source as it does in the repository. The holders are
# libqrencode's, as its README names them: reuse is told to skip the line
# that writes them.
package_source() {
  local stage=$STAGE/source tree
  rm -rf "$stage"
  tree=$stage/qrbmp-source
  mkdir -p "$stage"
  git -C "$ROOT" archive --format=tar --prefix=qrbmp-source/ "$COMMIT" |
    tar -x --no-same-owner -C "$stage"
  mkdir -p "$(dirname "$tree/$TARBALL_IN_SOURCE")"
  cp "$TARBALL" "$tree/$TARBALL_IN_SOURCE"
  tar -xjOf "$TARBALL" "qrencode-$QRENCODE_VERSION/COPYING" >"$tree/LICENSES/LGPL-2.1-or-later.txt"
  {
    # REUSE-IgnoreStart
    tar -xjOf "$TARBALL" "qrencode-$QRENCODE_VERSION/README" |
      sed -n 's/^Copyright (C) \(.*\)$/SPDX-FileCopyrightText: \1/p'
    # REUSE-IgnoreEnd
    echo
    echo "SPDX-License-Identifier: LGPL-2.1-or-later"
  } >"$tree/$TARBALL_IN_SOURCE.license"
  zip_folder "$stage" "$OUT/$SOURCE_ZIP"
}

source_only=no
case "${1-}" in
  "") ;;
  --source-zip) source_only=yes ;;
  *) echo "usage: scripts/build-release.sh [--source-zip]" >&2; exit 2 ;;
esac

source_identity
if [ "$source_only" = yes ]; then
  if [ "$CLEAN" != yes ]; then
    echo "No source zip made: it is made from a clean checkout of a commit" >&2
    exit 1
  fi
  mkdir -p "$OUT"
  fetch_qrencode "$OUT"
  package_source
  rm -rf "$STAGE"
  echo "Source zip of commit ${COMMIT:0:12}: $OUT/$SOURCE_ZIP"
  exit 0
fi
files=()
for target in "${TARGETS[@]}"; do files+=("$(archive_of "$target")"); done
if [ "$CLEAN" = no ]; then
  rm -f "${files[@]/#/$OUT/}" "$OUT/$SOURCE_ZIP" "$OUT/SHA256SUMS"
  echo "No release made: the work tree has uncommitted changes, which the binaries would hold" \
    "but commit ${COMMIT:0:12} does not; commit them, or build a clean checkout" >&2
  exit 1
fi

echo "Building qrbmp.exe"
bash "$ROOT/scripts/build-windows.sh"
for arch in "${LINUX_ARCHES[@]}"; do
  build_linux "$arch"
done

for target in "${TARGETS[@]}"; do package "$target"; done
if [ "$CLEAN" = yes ]; then
  package_source
  files+=("$SOURCE_ZIP")
fi
(cd "$OUT" && sha256sum "${files[@]}") >"$OUT/SHA256SUMS.tmp"
replace "$OUT/SHA256SUMS.tmp" "$OUT/SHA256SUMS"
rm -rf "$STAGE"
echo "Release of commit ${COMMIT:0:12} in $OUT: ${files[*]} SHA256SUMS"
