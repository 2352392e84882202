# Sourced by the build scripts: every tree compiles through one compiler cache
# and links with a fast linker. The cache is shared by every checkout on the
# machine: paths under the checkout are hashed relative to it and the build
# folder is not hashed, so a fresh clone in another folder finds what an
# earlier build of the same sources left there.
# Sets ze_cmake_args, the CMake arguments every tree is configured with.
ze_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$ze_root"
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-12G}"
# __DATE__/__TIME__ and the like never reach the object files of this project.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-time_macros}"
ze_cmake_args=()
if command -v ccache >/dev/null 2>&1; then
  ze_cmake_args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if command -v ld.mold >/dev/null 2>&1; then
  ze_cmake_args+=(-DZE_LINKER=mold)
fi

# Prints how long a step took: ze_step NAME COMMAND...
ze_step() {
  local name="$1" start end rc=0
  shift
  start=$(date +%s)
  echo "== step: $name"
  "$@" || rc=$?
  end=$(date +%s)
  printf '== step: %s took %dm%02ds%s\n' "$name" $(((end - start) / 60)) $(((end - start) % 60)) \
    "$([ "$rc" -eq 0 ] || echo " and failed ($rc)")"
  return "$rc"
}
