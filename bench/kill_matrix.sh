#!/bin/sh
# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# bench/kill_matrix.sh RUNS NAME=EXE... : bench/sigkill_residual.py, RUNS
# runs of each executable, in a folder on each file system of the matrix
# that keeps the new file unnamed: the machine's own disk (the folder of
# $TMPDIR, /tmp by default, as it is), and ext4, ext4 with noauto_da_alloc,
# XFS and btrfs on loop images (their image files on that same disk, so that
# their writes reach it), a tmpfs and an overlay (its upper layer on a
# tmpfs), each made afresh and mounted in a mount namespace of its own.
# Prints the script's lines, each after its file system and executable
# (a run that left anything but the whole new picture is a FAULT line).
# Needs root.
set -eu
[ "$#" -ge 2 ] || { echo "usage: $0 RUNS NAME=EXE..." >&2; exit 2; }
if [ "${KILL_MATRIX_INSIDE:-}" != 1 ]; then
  KILL_MATRIX_INSIDE=1 exec unshare -m --propagation private "$0" "$@"
fi
runs=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$base/qrbmp-kill-matrix.XXXXXX")
trap 'umount -R "$scratch/mnt" 2>/dev/null || true; umount "$scratch/upper" 2>/dev/null || true; rm -rf "$scratch"' EXIT

measure() {  # label folder
  label=$1
  folder=$2
  shift 2
  for named in $programs; do
    name=${named%%=*}
    exe=${named#*=}
    TMPDIR=$folder python3 "$here/sigkill_residual.py" --exe "$exe" --runs "$runs" |
      sed "s|^|$label $name: |"
  done
}

programs="$*"
measure "disk($(findmnt -n -o FSTYPE --target "$base"))" "$base"
mkdir "$scratch/mnt"
for kind in ext4 ext4-noauto_da_alloc xfs btrfs; do
  image="$scratch/$kind.img"
  truncate -s 400m "$image"
  case $kind in
    ext4*) mkfs.ext4 -q -F "$image" ;;
    xfs) mkfs.xfs -q -f "$image" ;;
    btrfs) mkfs.btrfs -q -f "$image" >/dev/null ;;
  esac
  options=loop
  [ "$kind" = ext4-noauto_da_alloc ] && options=loop,noauto_da_alloc
  mount -t "${kind%%-*}" -o "$options" "$image" "$scratch/mnt"
  measure "$kind" "$scratch/mnt"
  umount "$scratch/mnt"
  rm "$image"
done
mount -t tmpfs -o size=400m qrbmp "$scratch/mnt"
measure tmpfs "$scratch/mnt"
umount "$scratch/mnt"
mkdir "$scratch/upper" "$scratch/lower"
mount -t tmpfs -o size=400m qrbmp "$scratch/upper"
mkdir "$scratch/upper/data" "$scratch/upper/work"
mount -t overlay -o "lowerdir=$scratch/lower,upperdir=$scratch/upper/data,workdir=$scratch/upper/work" qrbmp "$scratch/mnt"
measure overlay "$scratch/mnt"
