#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Talvo needs.
# Idempotent; prints nothing when all is already present.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  freerdp3-dev libwinpr3-dev freerdp3-x11 freerdp3-shadow-x11
  libssl-dev libcurl4-openssl-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev fontconfig
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxtst-dev libxres-dev
  fonts-noto-cjk
  xvfb xauth xclip xdotool openbox x11-utils
  iproute2 util-linux procps
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
. /etc/os-release
apt_log=$(mktemp)
trap 'rm -f "$apt_log"' EXIT
as_root apt-get update -qq >"$apt_log" 2>&1 || { cat "$apt_log"; exit 1; }

# FreeRDP 3 reaches Debian 12 only through bookworm-backports.
if ! apt-cache show freerdp3-dev >/dev/null 2>&1 && [ "${VERSION_CODENAME:-}" = bookworm ]; then
  echo "setup: adding bookworm-backports for FreeRDP 3"
  echo "deb http://deb.debian.org/debian bookworm-backports main" |
    as_root tee /etc/apt/sources.list.d/talvo-backports.list >/dev/null
  as_root apt-get update -qq >"$apt_log" 2>&1 || { cat "$apt_log"; exit 1; }
fi

backports=()
if [ "${VERSION_CODENAME:-}" = bookworm ]; then backports=(-t bookworm-backports); fi
echo "setup: installing ${missing[*]}"
# Only the FreeRDP packages come from backports; the rest stay on the stable suite.
rdp=() rest=()
for p in "${missing[@]}"; do
  case "$p" in freerdp3-*|libwinpr3-*) rdp+=("$p") ;; *) rest+=("$p") ;; esac
done
if [ ${#rest[@]} -gt 0 ]; then
  as_root apt-get install -y -qq --no-install-recommends "${rest[@]}" >"$apt_log" 2>&1 || { cat "$apt_log"; exit 1; }
fi
if [ ${#rdp[@]} -gt 0 ]; then
  as_root apt-get install -y -qq --no-install-recommends "${backports[@]}" "${rdp[@]}" >"$apt_log" 2>&1 || { cat "$apt_log"; exit 1; }
fi
