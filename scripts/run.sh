#!/usr/bin/env bash
# Installs what is needed, builds the release configuration (the program, its system files and
# the test registration centre build/tests/reg_centre) and starts the container viewer,
# passing this script's arguments on (for example a container file).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
# shellcheck source=build_env.sh
source scripts/build_env.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_TESTS=OFF -DZE_CENTRE=ON "${ze_cmake_args[@]}"
cmake --build build -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "There is no display to show the container viewer on. Run it in a virtual display:" >&2
  echo "  xvfb-run -a -s \"-screen 0 1280x800x24\" $root/build/bin/ZeX509_ZIVIziziz $*" >&2
  echo "or with Qt's offscreen platform (nothing is seen, dialogs wait for input):" >&2
  echo "  QT_QPA_PLATFORM=offscreen $root/build/bin/ZeX509_ZIVIziziz $*" >&2
  exit 2
fi
exec build/bin/ZeX509_ZIVIziziz "$@"
