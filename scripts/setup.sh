#!/usr/bin/env bash
# Installs every system package the build, the tests and the program need.
# Idempotent: installs only what is missing, and refreshes the package lists only then.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache mold
  clang libclang-rt-14-dev
  openssl libssl-dev libexpat1-dev libxml2-utils libsqlite3-dev libcurl4-openssl-dev
  qt6-base-dev libgl-dev xvfb xauth fonts-dejavu-core poppler-utils
  libgtest-dev libgmock-dev libbenchmark-dev valgrind
  softhsm2 libp11-kit-dev opensc
  libengine-gost-openssl
  postgresql libpq-dev sqlite3
  libcpp-httplib-dev
  desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
