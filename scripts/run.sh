#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and starts the container viewer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_TESTS=OFF
cmake --build build -j "$(nproc)"

if [ ! -x build/bin/ZeX509_ZIVIziziz ]; then
  echo "The container viewer is not part of this build yet; the libraries and the engine are in build/bin." >&2
  exit 1
fi
exec build/bin/ZeX509_ZIVIziziz "$@"
