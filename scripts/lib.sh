# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Shared by the scripts: where the project is, taking turns in a build
# folder, configuring from a preset, running tests, and installing what is
# missing. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# take_turns FOLDER [ARGS...]: runs the calling script again, with ARGS,
# holding the lock FOLDER/.lock, and ends with its status; in that run (or
# under a script that holds the lock already) it returns at once. A second
# run in the same folder waits for the first, saying so. flock holds the lock
# itself (-o) and passes it to none of the programs run under it, so that a
# program left running (a Wine server) never keeps it.
take_turns() {
  local folder=$1 lock
  shift
  mkdir -p "$folder"
  lock=$(cd "$folder" && pwd -P)/.lock
  case ":${QRBMP_LOCKS-}:" in *":$lock:"*) return 0 ;; esac
  export QRBMP_LOCKS=${QRBMP_LOCKS-}:$lock
  local status=0
  flock -n -o -E 75 "$lock" bash "$0" "$@" || status=$?
  if [ "$status" -eq 75 ]; then
    echo "Another run is using $folder; waiting for it to end"
    status=0
    flock -o "$lock" bash "$0" "$@" || status=$?
  fi
  exit "$status"
}

# configure PRESET [CMAKE ARGS...]: configures the preset's build folder. A
# folder that CMake cannot take over (one made for another source folder or
# in another place, a copied checkout) is configured again from scratch
# (--fresh), saying so.
configure() {
  local preset=$1 log
  shift
  log=$(mktemp)
  if ! cmake --preset "$preset" "$@" >"$log" 2>&1; then
    echo "Configuring the $preset build folder from scratch (cmake --fresh)"
    cmake --preset "$preset" "$@" --fresh >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }
  fi
  rm -f "$log"
}

# build PRESET [TARGET...]: builds the preset's folder, quietly unless it
# fails.
build() {
  local preset=$1 log targets=()
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  log=$(mktemp)
  cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}" >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  rm -f "$log"
}

# run_ctest PRESET [CTEST OPTIONS...]: the preset's tests, with a JUnit
# report in QRBMP_JUNIT_DIR when that is set (scripts/test.sh counts them).
run_ctest() {
  local preset=$1 junit=()
  shift
  [ -z "${QRBMP_JUNIT_DIR-}" ] || junit=(--output-junit "$QRBMP_JUNIT_DIR/$preset.xml")
  ctest --preset "$preset" "${junit[@]}" "$@"
}

# need_packages PKG...: installs those Debian packages that are not
# installed, as root or through sudo; without either it fails at once,
# naming them.
need_packages() {
  local missing=() pkg sudo=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null || ! sudo true; then
      echo "Missing Debian packages: ${missing[*]}. Install them" \
        "(apt-get install ${missing[*]}) or run this as root." >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq && break
    [ "$try" -lt 10 ] || return 1
    echo "apt-get update failed (try $try), retrying" >&2
    sleep 10
  done
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake make g++ pkg-config libqrencode-dev)
