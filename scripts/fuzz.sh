#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a short while.
# The run shares one fixed budget among all targets (ZE_FUZZ_TOTAL_SECONDS, default 240),
# so adding targets does not lengthen a CI run; ZE_FUZZ_SECONDS fixes a per-target time instead.
# ZE_FUZZ_ONLY (an extended regular expression) picks targets by name; ZE_FUZZ_JOBS bounds the build.
# Each target starts from its seeds (<build>/fuzz-seeds/<target>, made by the build) and keeps
# what it finds in <build>/fuzz-corpus/<target>; fuzz/dicts/<target>.dict, when there, is its dictionary. A log that mentions a missing national engine
# fails the run: such a target never reaches the national algorithms.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build="${ZE_FUZZ_BUILD_DIR:-build-fuzz}"
total="${ZE_FUZZ_TOTAL_SECONDS:-240}"
jobs="${ZE_FUZZ_JOBS:-$(nproc)}"
# shellcheck source=build_env.sh
source scripts/build_env.sh

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DZE_FUZZ=ON -DZE_TESTS=OFF -DZE_BENCH=OFF -DZE_WERROR="${ZE_WERROR:-OFF}" "${ze_cmake_args[@]}"
cmake --build "$build" -j "$jobs" --target ze_fuzzers

if [ ! -f "$build/bin/ZeEngine.so" ]; then
  echo "fuzz: $build/bin/ZeEngine.so was not built; the targets would run without the national algorithms"
  exit 1
fi

shopt -s nullglob
targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  if [ -n "${ZE_FUZZ_ONLY:-}" ] && ! [[ "$(basename "$t")" =~ $ZE_FUZZ_ONLY ]]; then continue; fi
  targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"; exit 1
fi
seconds="${ZE_FUZZ_SECONDS:-$(( total / ${#targets[@]} ))}"
[ "$seconds" -lt 1 ] && seconds=1
# Texts the core and the targets write when the engine cannot be bound.
missing_engine='ZeEngine\.so|engine missing|национальных стандартов'
count=0
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  corpus="$build/fuzz-corpus/$name"
  seeds="$build/fuzz-seeds/$name"
  mkdir -p "$corpus" "$seeds"
  dict=()
  [ -f "fuzz/dicts/$name.dict" ] && dict=(-dict="fuzz/dicts/$name.dict")
  # A temporary folder of the target's own: what a harness leaves there is found, never in /tmp.
  # An absolute path: the libraries take private folders only where they can check every folder above.
  scratch="$(cd "$build" && pwd)/fuzz-tmp/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  echo "== fuzzing $name for ${seconds}s ($(find "$seeds" -type f | wc -l) seeds)"
  TMPDIR="$scratch" ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
    "$t" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 -artifact_prefix="$build/$name-" \
    "${dict[@]}" "$corpus" "$seeds" 2>"$build/$name.log" \
    || { tail -n 60 "$build/$name.log"; exit 1; }
  if [ -n "$(ls -A "$scratch")" ]; then
    ls -A "$scratch" | head -n 5
    echo "fuzz: $name left files behind in its temporary folder"
    exit 1
  fi
  if grep -Eiq "$missing_engine" "$build/$name.log"; then
    grep -Ei "$missing_engine" "$build/$name.log" | head -n 5
    echo "fuzz: $name ran without the national engine"
    exit 1
  fi
  count=$((count + 1))
done
echo "fuzz: $count targets ran clean"
