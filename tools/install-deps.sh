#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the installer.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libsqlite3-dev libsqlitecpp-dev zlib1g-dev libssl-dev libfmt-dev
  libarchive-dev libzip-dev libcairo2-dev libpng-dev libglib2.0-dev libpango1.0-dev libgdk-pixbuf-2.0-dev
  fonts-wqy-microhei libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxtst-dev libxfixes-dev xvfb xdotool openbox
  7zip openssl ca-certificates curl python3 python3-cairo dbus-daemon
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
