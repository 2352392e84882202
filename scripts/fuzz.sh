#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a short while.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build="${ZE_FUZZ_BUILD_DIR:-build-fuzz}"
seconds="${ZE_FUZZ_SECONDS:-15}"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZE_FUZZ=ON -DZE_TESTS=OFF -DZE_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target ze_fuzzers

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
count=0
for t in "${targets[@]}"; do
  [ -x "$t" ] || continue
  name="$(basename "$t")"
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== fuzzing $name for ${seconds}s"
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" \
    "$t" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=0 "$corpus" 2>"$build/$name.log" \
    || { tail -n 60 "$build/$name.log"; exit 1; }
  count=$((count + 1))
done
echo "fuzz: $count targets ran clean"
