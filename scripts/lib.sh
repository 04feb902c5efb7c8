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
# report of its entries in QRBMP_JUNIT_DIR when that is set; the Python tests
# put the reports of their own cases beside it (tests/case_report.py), and
# scripts/reports.py adds them up.
run_ctest() {
  local preset=$1 junit=()
  shift
  if [ -n "${QRBMP_JUNIT_DIR-}" ]; then
    mkdir -p "$QRBMP_JUNIT_DIR"
    junit=(--output-junit "$QRBMP_JUNIT_DIR/$preset.xml")
  fi
  ctest --preset "$preset" "${junit[@]}" "$@"
}

# report_case REPORT NAME passed|failed|skipped [OUTPUT FILE | REASON]: one
# case of the report REPORT, where QRBMP_JUNIT_DIR is set, as a JUnit file of
# its own there (REPORT.*.xml); a failed case carries the end of its output,
# a skipped one its reason.
report_case() {
  [ -n "${QRBMP_JUNIT_DIR-}" ] || return 0
  local file inner=
  mkdir -p "$QRBMP_JUNIT_DIR"
  file=$(mktemp --suffix=.xml "$QRBMP_JUNIT_DIR/$1.XXXXXX")
  case "$3" in
    failed)
      inner="<failure message=\"$(xml_text "$(tail -n 1 "${4:-/dev/null}")")\">"
      [ -z "${4-}" ] || inner+=$(tail -c 65536 "$4" | xml_text)
      inner+="</failure>"
      ;;
    skipped) inner="<skipped message=\"$(xml_text "${4-}")\"/>" ;;
  esac
  local suite
  suite=$(xml_text "$1")
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="%s">%s</testsuite>\n' "$suite" \
    "<testcase classname=\"$suite\" name=\"$(xml_text "$2")\">$inner</testcase>" >"$file"
}

# xml_text [TEXT]: TEXT, or standard input, as XML character data: valid
# UTF-8, no control characters but tabs and line ends, &, <, > and " escaped.
xml_text() {
  if [ $# -gt 0 ]; then printf '%s' "$1" | xml_text; return; fi
  iconv -f UTF-8 -t UTF-8 -c | tr -d '\000-\010\013\014\016-\037' |
    sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'
}

# run_case REPORT NAME COMMAND...: runs COMMAND as the case NAME of REPORT
# (report_case), shows its output when it fails and returns its status.
run_case() {
  local report=$1 name=$2 log status=0
  shift 2
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    report_case "$report" "$name" passed
  else
    cat "$log" >&2
    echo "$name failed (status $status)" >>"$log"
    report_case "$report" "$name" failed "$log"
  fi
  rm -f "$log"
  return "$status"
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

# What the end-to-end tests read the pictures with (tests/e2e/readers.py):
# zbar, ZXing for Java (run as a one-file program, so with a JDK), zxing-cpp
# for Debian's own python3, and jsQR (use_jsqr).
READER_PACKAGES=(zbar-tools libzxing-core-java libzxing-javase-java default-jdk-headless
  python3-zxing-cpp)

JSQR_VERSION=1.4.0
JSQR_SHA256=b5299b37917a1fe7a8cab9dd5cc6b8accf82663add80abe5bf7761a921cc6602

# use_jsqr FOLDER: jsQR's package, fetched with npm pack from the registry
# that npm is set up with into FOLDER unless it is there, its SHA-256
# checked, and unpacked there; exports QRBMP_JSQR, the path of its
# dist/jsQR.js. It has no dependencies, so nothing is installed.
use_jsqr() {
  local folder=$1 tarball=$1/jsqr-$JSQR_VERSION.tgz
  if ! echo "$JSQR_SHA256  $tarball" | sha256sum -c --status 2>/dev/null; then
    command -v node >/dev/null || need_packages nodejs
    command -v npm >/dev/null || need_packages npm
    mkdir -p "$folder"
    rm -f "$tarball"
    (cd "$folder" && npm pack --silent "jsqr@$JSQR_VERSION" >/dev/null) || return 1
    echo "$JSQR_SHA256  $tarball" | sha256sum -c --quiet - || { rm -f "$tarball"; return 1; }
  fi
  rm -rf "$folder/package"
  tar -xzf "$tarball" -C "$folder"
  export QRBMP_JSQR=$folder/package/dist/jsQR.js
}

# libqrencode's source tarball, from Debian's own source package, for the
# static builds; cmake/qrencode.cmake checks its SHA-256 and builds it.
# QRBMP_DOWNLOADS names the folder where it is looked for and fetched to.
QRENCODE_VERSION=$(sed -n 's/^set(QRBMP_QRENCODE_VERSION \(.*\))$/\1/p' "$ROOT/cmake/qrencode.cmake")
QRENCODE_SHA256=$(sed -n 's/^set(QRBMP_QRENCODE_SHA256 \([0-9a-f]\{64\}\))$/\1/p' \
  "$ROOT/cmake/qrencode.cmake")
QRENCODE_PACKAGE=qrencode=$QRENCODE_VERSION-1
QRENCODE_TARBALL_NAME=qrencode_$QRENCODE_VERSION.orig.tar.bz2
QRENCODE_DOWNLOADS=${QRBMP_DOWNLOADS:-$ROOT/build-windows/downloads}
QRENCODE_TARBALL=$QRENCODE_DOWNLOADS/$QRENCODE_TARBALL_NAME

# fetch_qrencode LOG_FOLDER: downloads the upstream tarball into
# QRENCODE_DOWNLOADS unless it is there, with apt-get source, as any user,
# through a source list, package lists and cache of its own (in a temporary
# folder there): one deb-src entry for bookworm main at the URI of the
# machine's own deb entry for it, so that a configured mirror or proxy is
# used, and signed by Debian's archive keyring (without it, by the keys the
# machine trusts), so that apt checks what it fetches. Nothing of the
# machine's is written. Only the .orig tarball is served, so --tar-only.
# bookworm_uri: the URI of the machine's deb entry for Debian bookworm
# main, from its package lists.
bookworm_uri() {
  apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Label: Debian' \
    'Component: main' 'Target-Of: deb' 'Identifier: Packages' | head -n 1
}

fetch_qrencode() {
  local log=$1/apt-source.log
  if echo "$QRENCODE_SHA256  $QRENCODE_TARBALL" | sha256sum -c --status 2>/dev/null; then
    return 0
  fi
  echo "Fetching $QRENCODE_PACKAGE source"
  local uri apt keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  uri=$(bookworm_uri)
  if [ -z "$uri" ] && [ "$(id -u)" -eq 0 ]; then
    # The machine's package lists, which name it, may not be there yet.
    apt-get -o DPkg::Lock::Timeout=600 update -qq && uri=$(bookworm_uri)
  fi
  if [ -z "$uri" ]; then
    echo "The $QRENCODE_PACKAGE source is fetched from the machine's deb entry for Debian" \
      "bookworm main, and it has none; put $QRENCODE_TARBALL_NAME (SHA-256 $QRENCODE_SHA256)" \
      "into $QRENCODE_DOWNLOADS instead" >&2
    exit 1
  fi
  mkdir -p "$1" "$QRENCODE_DOWNLOADS"
  apt=$(mktemp -d "$QRENCODE_DOWNLOADS/.apt.XXXXXX")
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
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
  fetched=$(mktemp -d "$QRENCODE_DOWNLOADS/.fetch.XXXXXX")
  (apt-get "${options[@]}" update && cd "$fetched" &&
    apt-get "${options[@]}" source --download-only --tar-only "$QRENCODE_PACKAGE") \
    >"$log" 2>&1 || { cat "$log" >&2; rm -rf "$apt" "$fetched"; exit 1; }
  (cd "$fetched" && echo "$QRENCODE_SHA256  $QRENCODE_TARBALL_NAME" | sha256sum -c --quiet -) ||
    { rm -rf "$apt" "$fetched"; exit 1; }
  mv -f "$fetched/$QRENCODE_TARBALL_NAME" "$QRENCODE_TARBALL"
  rm -rf "$apt" "$fetched"
}

