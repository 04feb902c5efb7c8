# Shared by the scripts: where the project is, and installing what is missing.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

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
