#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a short while.
# The run shares one fixed budget among all targets (ZE_FUZZ_TOTAL_SECONDS, default 240),
# so adding targets does not lengthen a CI run; ZE_FUZZ_SECONDS fixes a per-target time instead.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build="${ZE_FUZZ_BUILD_DIR:-build-fuzz}"
total="${ZE_FUZZ_TOTAL_SECONDS:-240}"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZE_FUZZ=ON -DZE_TESTS=OFF -DZE_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target ze_fuzzers

shopt -s nullglob
targets=()
for t in "$build"/fuzz/fuzz_*; do
  [ -f "$t" ] && [ -x "$t" ] && targets+=("$t")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built"; exit 1
fi
seconds="${ZE_FUZZ_SECONDS:-$(( total / ${#targets[@]} ))}"
[ "$seconds" -lt 3 ] && seconds=3
count=0
for t in "${targets[@]}"; do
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
