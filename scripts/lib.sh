# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Shared by the scripts: where the project is, and installing what is missing.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
# The standard error the script started with, for notices from steps whose
# own output goes to a log.
exec {NOTICE_FD}>&2

# cache_value CACHE NAME: the value of NAME in the CMakeCache.txt CACHE.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1" | head -n 1
}

# same_path A B: whether A and B, neither empty, name the same place.
same_path() {
  [ -n "$1" ] && [ -n "$2" ] && [ "$(realpath -m -- "$1")" = "$(realpath -m -- "$2")" ]
}

# configure BUILD_DIR SOURCE_DIR [CMAKE ARGS...]: configures BUILD_DIR for
# SOURCE_DIR with the arguments given, which should name every option the
# caller relies on, since the cache keeps earlier settings. A build folder
# that CMake cannot take over is removed first, saying so: one whose cache
# was made for another source folder or in another place (a copied
# checkout), or for another compiler or toolchain file than the arguments
# name (CMake reads those only on the first run).
configure() {
  local build=$1 source=$2
  shift 2
  local cache=$build/CMakeCache.txt why=
  if [ -f "$cache" ]; then
    local made_for made_in arg name wanted cached
    made_for=$(cache_value "$cache" CMAKE_HOME_DIRECTORY)
    made_in=$(cache_value "$cache" CMAKE_CACHEFILE_DIR)
    if ! same_path "$made_for" "$source"; then
      why="its cache was made for the source folder ${made_for:-(none)}"
    elif ! same_path "$made_in" "$build"; then
      why="its cache was made in ${made_in:-(no folder)}"
    fi
    for arg in "$@"; do
      case $arg in
        -DCMAKE_CXX_COMPILER[:=]* | -DCMAKE_TOOLCHAIN_FILE[:=]*) ;;
        *) continue ;;
      esac
      [ -z "$why" ] || break
      name=${arg#-D}
      name=${name%%=*}
      name=${name%%:*}
      wanted=${arg#*=}
      cached=$(cache_value "$cache" "$name")
      if [ "$name" = CMAKE_CXX_COMPILER ]; then  # a name looked up in PATH, or a path
        wanted=$(command -v "$wanted" || echo "$wanted")
        cached=$(command -v "$cached" || echo "$cached")
      fi
      same_path "$cached" "$wanted" || why="its cache has $name=${cached:-(nothing)}, not $wanted"
    done
  fi
  if [ -n "$why" ]; then
    echo "Removing the build folder $build: $why" >&"$NOTICE_FD"
    rm -rf "$build"
  fi
  cmake -S "$source" -B "$build" "$@"
}

# apt_update: refreshes the package lists, waiting out another apt run that
# holds their lock.
apt_update() {
  local sudo=() try
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  for try in 1 2 3 4 5 6 7 8 9 10; do
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq && return 0
    echo "apt-get update failed (try $try), retrying" >&2
    sleep 10
  done
  return 1
}

# need_packages PKG...: installs those Debian packages that are not installed.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake make g++ pkg-config libqrencode-dev)
