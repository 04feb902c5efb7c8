# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Shared by the scripts: where the project is, taking turns in a build
# folder, configuring from a preset, running tests, and installing what is
# missing. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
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

# machine_preset PRESET: sets PRESET_NAME to the preset that PRESET stands
# for. A Linux release machine's name, linux-MACHINE (MACHINE of
# cmake/linux-machines.txt, as the build folders build-linux-MACHINE/ and the
# planted faults' builds name it), stands for the one preset of every
# machine, linux-release, with QRBMP_MACHINE=MACHINE exported, which gives
# that preset its toolchain file (cmake/musl-MACHINE.cmake) and its build
# folder; any other name for itself. configure, build and run_ctest take
# their preset through it, so that a new machine needs no preset of its own.
machine_preset() {
  PRESET_NAME=$1
  case $1 in
    linux-release) ;;
    linux-*)
      if sed 's/#.*//' "$LINUX_MACHINES_FILE" | awk -v machine="${1#linux-}" \
        '$1 == machine { found = 1 } END { exit !found }'; then
        export QRBMP_MACHINE=${1#linux-}
        PRESET_NAME=linux-release
      fi
      ;;
  esac
}

# configure PRESET [CMAKE ARGS...]: configures the preset's build folder. A
# folder that CMake cannot take over (one made for another source folder or
# in another place, a copied checkout) is configured again from scratch
# (--fresh), saying so.
configure() {
  local preset log
  machine_preset "$1"
  preset=$PRESET_NAME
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
  local preset log targets=()
  machine_preset "$1"
  preset=$PRESET_NAME
  shift
  [ $# -eq 0 ] || targets=(--target "$@")
  log=$(mktemp)
  cmake --build --preset "$preset" -j "$JOBS" "${targets[@]}" >"$log" 2>&1 ||
    { cat "$log" >&2; rm -f "$log"; return 1; }
  rm -f "$log"
}

# run_ctest PRESET [CTEST OPTIONS...]: the preset's tests, with CTest's
# JUnit report of its entries in QRBMP_JUNIT_DIR when that is set; the
# Python tests put the reports of their own cases beside it
# (tests/runner/case_report.py), and so do the unit tests (GoogleTest's
# --gtest_output=xml, into the build folder's unit-reports/, copied here as
# ENTRY.cases.xml); scripts/lib/verdict.py adds them up.
run_ctest() {
  local name=$1 preset junit=() status=0 folder report
  folder=$(preset_folder "$name")
  machine_preset "$name"
  preset=$PRESET_NAME
  shift
  [ -z "$folder" ] || rm -rf "$folder/unit-reports"
  if [ -n "${QRBMP_JUNIT_DIR-}" ]; then
    mkdir -p "$QRBMP_JUNIT_DIR"
    junit=(--output-junit "$QRBMP_JUNIT_DIR/$name.xml")
  fi
  ctest --preset "$preset" "${junit[@]}" "$@" || status=$?
  if [ -n "${QRBMP_JUNIT_DIR-}" ] && [ -n "$folder" ] && [ -d "$folder/unit-reports" ]; then
    for report in "$folder/unit-reports"/*.xml; do
      [ ! -f "$report" ] || cp "$report" "$QRBMP_JUNIT_DIR/$(basename "$report" .xml).cases.xml"
    done
  fi
  return "$status"
}

# preset_folder PRESET: the build folder of the test preset PRESET, as
# ctest names it.
preset_folder() {
  machine_preset "$1"
  ctest --preset "$PRESET_NAME" -N 2>/dev/null | sed -n 's/^Test project //p' | head -n 1
}

# run_case REPORT NAME COMMAND...: runs COMMAND as the case NAME of the
# report REPORT (tests/runner/command_case.py, which writes it into
# QRBMP_JUNIT_DIR where that is set), shows its output when it fails and
# returns its status.
run_case() {
  python3 "$ROOT/tests/runner/command_case.py" "$@"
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

# What the file-system matrix (tests/e2e/test_filesystems.py) makes and mounts
# its file systems with, and strace, which watches the calls there.
FILESYSTEM_PACKAGES=(util-linux xfsprogs btrfs-progs squashfs-tools dosfstools exfatprogs fusefat
  exfat-fuse ntfs-3g fuse3 strace)

# What the crash-state test (tests/e2e/test_crash_states.py) needs: qemu for
# the virtual machine, a static busybox and dmsetup for its initramfs, and
# the tools that make and repair its file systems. The guest's kernel is
# Debian's, unpacked by use_guest_kernel.
CRASH_PACKAGES=(qemu-system-x86 busybox-static dmsetup e2fsprogs xfsprogs btrfs-progs util-linux)

# What the end-to-end tests read the pictures with (tests/e2e/readers.py):
# zbar, ZXing for Java (run as a one-file program, so with a JDK), zxing-cpp
# for Debian's own python3, and from npm jsQR and zxing-wasm
# (use_npm_readers).
READER_PACKAGES=(zbar-tools libzxing-core-java libzxing-javase-java default-jdk-headless
  python3-zxing-cpp)

JSQR_VERSION=1.4.0
JSQR_SHA256=b5299b37917a1fe7a8cab9dd5cc6b8accf82663add80abe5bf7761a921cc6602
ZXING_WASM_VERSION=3.1.8
ZXING_WASM_SHA256=065e4b2a8130ea520428ca08510ca8ef48acb84d7900a64cfc1cf3909ed3695a

# npm_package FOLDER NAME VERSION SHA256: the package NAME@VERSION, fetched
# with npm pack from the registry that npm is set up with into FOLDER unless
# it is there, its SHA-256 checked, and unpacked into FOLDER/NAME/package.
# Nothing is installed: the readers need none of their dependencies at run
# time (zxing-wasm's only one holds TypeScript types).
npm_package() {
  local folder=$1 name=$2 version=$3 sha256=$4 tarball=$1/$2-$3.tgz
  if ! echo "$sha256  $tarball" | sha256sum -c --status 2>/dev/null; then
    command -v node >/dev/null || need_packages nodejs
    command -v npm >/dev/null || need_packages npm
    mkdir -p "$folder"
    rm -f "$tarball"
    (cd "$folder" && npm pack --silent "$name@$version" >/dev/null) || return 1
    echo "$sha256  $tarball" | sha256sum -c --quiet - || { rm -f "$tarball"; return 1; }
  fi
  rm -rf "${folder:?}/$name"
  mkdir -p "$folder/$name"
  tar -xzf "$tarball" -C "$folder/$name"
}

# use_npm_readers FOLDER: jsQR and zxing-wasm in FOLDER (npm_package);
# exports QRBMP_JSQR, the path of jsQR's dist/jsQR.js, and QRBMP_ZXING_WASM,
# zxing-wasm's unpacked package, whose .wasm file the tests load from there.
use_npm_readers() {
  npm_package "$1" jsqr "$JSQR_VERSION" "$JSQR_SHA256" || return 1
  npm_package "$1" zxing-wasm "$ZXING_WASM_VERSION" "$ZXING_WASM_SHA256" || return 1
  export QRBMP_JSQR=$1/jsqr/package/dist/jsQR.js QRBMP_ZXING_WASM=$1/zxing-wasm/package
}

# The folder where every build keeps what it fetches (libqrencode's tarball
# and musl-dev's packages), so that it is fetched once; QRBMP_DOWNLOADS names
# another.
DOWNLOADS=${QRBMP_DOWNLOADS:-$ROOT/downloads}

# libqrencode's source tarball, from Debian's own source package, for the
# static builds. Its name and SHA-256 are those of cmake/qrencode.sha256, a
# line in sha256sum's format that cmake/qrencode.cmake reads too: CMake
# checks the tarball (URL_HASH) before it builds anything from it, and apt
# checks what it fetches against the signed source index.
# It is looked for and fetched to in DOWNLOADS.
read -r QRENCODE_SHA256 QRENCODE_TARBALL_NAME <"$ROOT/cmake/qrencode.sha256"
QRENCODE_VERSION=${QRENCODE_TARBALL_NAME#qrencode_}
QRENCODE_VERSION=${QRENCODE_VERSION%.orig.tar.bz2}
QRENCODE_PACKAGE=qrencode=$QRENCODE_VERSION-1
QRENCODE_TARBALL=$DOWNLOADS/$QRENCODE_TARBALL_NAME

# bookworm_uri: the URI of the machine's deb entry for Debian bookworm
# main, from its package lists.
bookworm_uri() {
  apt-get indextargets --format '$(REPO_URI)' 'Codename: bookworm' 'Label: Debian' \
    'Component: main' 'Target-Of: deb' 'Identifier: Packages' | head -n 1
}

# private_apt TYPE FOLDER LOG [APT OPTIONS...]: sets PRIVATE_APT to the
# options of an apt of its own in FOLDER (made here; the caller removes it):
# one TYPE entry (deb or deb-src) for bookworm main at the URI of the
# machine's own deb entry for it, so that a configured mirror or proxy is
# used, signed by Debian's archive keyring (without it, by the keys the
# machine trusts), so that apt checks what it fetches, with package lists
# and a cache of its own, and the further options given (such as another
# architecture); and fetches its package lists, logging to LOG. It runs as
# any user, and nothing of the machine's is written.
private_apt() {
  local type=$1 folder=$2 log=$3 uri keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  shift 3
  uri=$(bookworm_uri)
  if [ -z "$uri" ] && [ "$(id -u)" -eq 0 ]; then
    # The machine's package lists, which name it, may not be there yet.
    apt-get -o DPkg::Lock::Timeout=600 update -qq && uri=$(bookworm_uri)
  fi
  if [ -z "$uri" ]; then
    echo "Packages are fetched from the machine's deb entry for Debian bookworm main, and it" \
      "has none" >&2
    return 1
  fi
  mkdir -p "$folder/sources" "$folder/lists/partial" "$folder/cache/archives/partial"
  {
    printf 'Types: %s\nURIs: %s\nSuites: bookworm\nComponents: main\n' "$type" "$uri"
    [ ! -r "$keyring" ] || printf 'Signed-By: %s\n' "$keyring"
  } >"$folder/sources/qrbmp.sources"
  PRIVATE_APT=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$folder/sources"
    -o Dir::State::Lists="$folder/lists" -o Dir::Cache="$folder/cache" "$@")
  apt-get "${PRIVATE_APT[@]}" update >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}

# fetch_qrencode LOG_FOLDER: downloads the upstream tarball into
# DOWNLOADS unless it is there, with apt-get source through an apt
# of its own (private_apt, in a temporary folder there). Only the .orig
# tarball is served, so --tar-only. Fetched beside the tarball's place and
# renamed into it, so that another checkout's build that uses the same
# QRBMP_DOWNLOADS never sees a part of it.
fetch_qrencode() {
  local log=$1/apt-source.log
  [ ! -f "$QRENCODE_TARBALL" ] || return 0
  echo "Fetching $QRENCODE_PACKAGE source"
  mkdir -p "$1" "$DOWNLOADS"
  local apt fetched
  apt=$(mktemp -d "$DOWNLOADS/.apt.XXXXXX")
  fetched=$(mktemp -d "$DOWNLOADS/.fetch.XXXXXX")
  (private_apt deb-src "$apt" "$log" && cd "$fetched" &&
    apt-get "${PRIVATE_APT[@]}" source --download-only --tar-only "$QRENCODE_PACKAGE" >"$log" 2>&1) ||
    { [ ! -f "$log" ] || cat "$log" >&2
      rm -rf "$apt" "$fetched"
      echo "Put $QRENCODE_TARBALL_NAME (SHA-256 $QRENCODE_SHA256) into $DOWNLOADS" \
        "instead" >&2
      exit 1; }
  mv -f "$fetched/$QRENCODE_TARBALL_NAME" "$QRENCODE_TARBALL"
  rm -rf "$apt" "$fetched"
}

# musl, the C library of the Linux release binaries: Debian's musl-dev of
# this version, for each machine (the bill of materials names it).
MUSL_DEBIAN_VERSION=1.2.3-1

# The Linux release machines, as cmake/linux-machines.txt lists them:
# LINUX_MACHINES holds their names, in its order.
LINUX_MACHINES_FILE=$ROOT/cmake/linux-machines.txt
mapfile -t LINUX_MACHINES < <(sed 's/#.*//' "$LINUX_MACHINES_FILE" | awk 'NF { print $1 }')

# linux_machine ARCH: the line of the machine ARCH in
# cmake/linux-machines.txt, as MACHINE_DEBIAN (Debian's architecture),
# MACHINE_COMPILER (the GNU triple of its compiler), MACHINE_MUSL (musl's
# triple), MACHINE_EMULATOR and MACHINE_CPUS ("-" for none) and MACHINE_FOR
# (what it is for, the rest of the line); fails, naming
# ARCH, for a machine it does not list.
linux_machine() {
  local line
  line=$(sed 's/#.*//' "$LINUX_MACHINES_FILE" | awk -v machine="$1" '$1 == machine')
  if [ -z "$line" ]; then
    echo "No Linux release binary for the machine $1 (cmake/linux-machines.txt)" >&2
    return 1
  fi
  read -r _ MACHINE_DEBIAN MACHINE_COMPILER MACHINE_MUSL _ MACHINE_EMULATOR MACHINE_CPUS \
    MACHINE_FOR <<<"$line"
}

# musl_debian_arch ARCH: Debian's name of the machine ARCH.
musl_debian_arch() {
  linux_machine "$1" && echo "$MACHINE_DEBIAN"
}

# musl_deb ARCH: where musl-dev for the machine ARCH is kept once fetched.
musl_deb() {
  local debian
  debian=$(musl_debian_arch "$1") || return 1
  echo "$DOWNLOADS/musl-dev_${MUSL_DEBIAN_VERSION}_$debian.deb"
}

# prepare_musl ARCH: build-musl/ARCH/, where the toolchain file
# cmake/musl-ARCH.cmake takes musl from: include/ (musl's headers, and the
# kernel's linux/, asm/ and asm-generic/, which musl's leave out) and lib/
# (libc.a and the start files). musl-dev for that machine is fetched into
# DOWNLOADS unless it is there, with apt-get download through an apt
# of its own for that architecture alone (private_apt), and unpacked with
# dpkg -x: the machine's own architectures are left alone. The kernel's
# headers are this machine's own (linux-libc-dev) where ARCH is this
# machine's architecture, else Debian's cross-building ones for ARCH.
prepare_musl() {
  local arch=$1 debian triple kernel deb folder=$ROOT/build-musl/$1
  linux_machine "$arch" || exit 1
  debian=$MACHINE_DEBIAN triple=$MACHINE_MUSL
  if [ "$debian" = "$(dpkg --print-architecture)" ]; then
    kernel=(/usr/include "/usr/include/$MACHINE_COMPILER")
    need_packages linux-libc-dev g++
  else
    kernel=("/usr/$MACHINE_COMPILER/include")
    need_packages "linux-libc-dev-$debian-cross" "g++-$MACHINE_COMPILER"
  fi
  deb=$(musl_deb "$arch")
  if [ ! -f "$deb" ]; then
    echo "Fetching musl-dev $MUSL_DEBIAN_VERSION for $debian"
    mkdir -p "$DOWNLOADS"
    local apt fetched log
    apt=$(mktemp -d "$DOWNLOADS/.apt.XXXXXX")
    fetched=$(mktemp -d "$DOWNLOADS/.fetch.XXXXXX")
    log=$apt/download.log
    (private_apt deb "$apt" "$log" -o APT::Architecture="$debian" \
      -o APT::Architectures="$debian" && cd "$fetched" &&
      apt-get "${PRIVATE_APT[@]}" download "musl-dev:$debian=$MUSL_DEBIAN_VERSION" >"$log" 2>&1) ||
      { [ ! -f "$log" ] || { echo "apt-get said:"; tail -n 3 "$log"; } >&2
        rm -rf "$apt" "$fetched"
        echo "musl-dev $MUSL_DEBIAN_VERSION for $debian could not be fetched; the Linux release" \
          "binaries are linked with that version alone (Debian 12 may have moved on from it):" \
          "put its package file $(basename "$deb") into $DOWNLOADS and run again" >&2
        exit 1; }
    mv -f "$fetched/$(basename "$deb")" "$deb"
    rm -rf "$apt" "$fetched"
  fi
  rm -rf "$folder"
  mkdir -p "$folder/unpacked"
  dpkg -x "$deb" "$folder/unpacked"
  mv "$folder/unpacked/usr/include/$triple" "$folder/include"
  mv "$folder/unpacked/usr/lib/$triple" "$folder/lib"
  rm -rf "$folder/unpacked"
  local part found root
  for part in linux asm asm-generic; do
    found=
    for root in "${kernel[@]}"; do
      [ ! -d "$root/$part" ] || found=$root/$part
    done
    [ -n "$found" ] || { echo "No kernel headers $part/ in ${kernel[*]}" >&2; exit 1; }
    cp -R "$found" "$folder/include/$part"
  done
}

# use_guest_kernel: exports QRBMP_KERNEL_ROOT, a folder in DOWNLOADS holding
# Debian's kernel package for amd64 (the one that linux-image-amd64 names)
# unpacked with dpkg -x (boot/vmlinuz-VERSION, lib/modules/VERSION/), which
# the crash-state test boots under qemu. The package is fetched once, with
# the machine's own apt-get download (its kernel comes with the point
# releases and security updates, which the machine's sources name), and
# kept there; a later run takes the newest one kept. It is unpacked rather
# than installed: installing it would write /boot and run the machine's boot
# hooks for a kernel that the machine never boots, and the test would then
# take whichever kernel the machine happens to have.
use_guest_kernel() {
  local deb folder
  deb=$(ls -1 "$DOWNLOADS"/linux-image-*-amd64_*_amd64.deb 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$deb" ]; then
    echo "Fetching Debian's kernel for amd64 (linux-image-amd64)"
    mkdir -p "$DOWNLOADS"
    local fetched package log
    kernel_package() {
      apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
    }
    package=$(kernel_package)
    if [ -z "$package" ] && [ "$(id -u)" -eq 0 ]; then
      # The machine's package lists may not be there yet.
      apt-get -o DPkg::Lock::Timeout=600 update -qq && package=$(kernel_package)
    fi
    if [ -z "$package" ]; then
      echo "The machine's package lists name no linux-image-amd64 (apt-get update?)" >&2
      return 1
    fi
    fetched=$(mktemp -d "$DOWNLOADS/.fetch.XXXXXX")
    log=$fetched/download.log
    if ! (cd "$fetched" && apt-get download "$package:amd64" >"$log" 2>&1); then
      { echo "$package could not be fetched; apt-get said:"; tail -n 3 "$log"; } >&2
      rm -rf "$fetched"
      return 1
    fi
    deb=$(ls -1 "$fetched"/*.deb | head -n 1)
    mv -f "$deb" "$DOWNLOADS/"
    deb=$DOWNLOADS/$(basename "$deb")
    rm -rf "$fetched"
  fi
  folder=$DOWNLOADS/$(basename "$deb" .deb)
  if [ ! -d "$folder" ]; then
    local unpacked
    unpacked=$(mktemp -d "$DOWNLOADS/.unpack.XXXXXX")
    dpkg -x "$deb" "$unpacked" || { rm -rf "$unpacked"; return 1; }
    mv "$unpacked" "$folder"
  fi
  export QRBMP_KERNEL_ROOT=$folder
}
