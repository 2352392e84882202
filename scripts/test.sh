#!/usr/bin/env bash
# Installs what is needed, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, runs the tests again from a plain
# Release build, then runs each fuzz target briefly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# No lower floor includes a higher floor's header (docs/architecture.md).
bash scripts/check_floors.sh

bash scripts/setup.sh

build="${ZE_TEST_BUILD_DIR:-build-test}"
jobs="$(nproc)"

cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZE_SANITIZE=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen
# A private PostgreSQL server runs beside the tests (the database plug-in's
# suite runs against it as well as against SQLite).
bash scripts/with_pg.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# The same test programs once more from a plain Release build: the sanitizers
# change memory layout and exit handling enough to hide some faults (a crash at
# exit, a handle value that comes back), and every program must end with
# status 0 there too. ccache speeds the build up where it is installed.
release="${ZE_RELEASE_BUILD_DIR:-build-release}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BENCH=OFF ${launcher[@]+"${launcher[@]}"}
cmake --build "$release" -j "$jobs"
(
  unset ASAN_OPTIONS UBSAN_OPTIONS
  bash scripts/with_pg.sh ctest --test-dir "$release" --output-on-failure -j "$jobs" --timeout 600
  # The C examples, built against that build installed into a temporary prefix
  # (pkg-config and the CMake package), run and checked with stock openssl.
  bash examples/run_examples.sh "$release"
)

# The tests that start threads, once more under ThreadSanitizer, in a build
# of their own that holds only them and what they load. Listing every test
# binary there also shows that the process exits cleanly under it.
tsan="${ZE_TSAN_BUILD_DIR:-build-tsan}"
tsan_tests=(rtl_registry_test rtl_locks_test core_shared_state_test core_x509_crlmap_test p11vault_test api_cspbase_test
  api_cntapi_test)
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZE_TSAN=ON -DZE_BENCH=OFF
cmake --build "$tsan" -j "$jobs" --target "${tsan_tests[@]}" ZeEngine
TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}" \
  ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 600 \
  -R '^(TCCriticalSection|TCAMutex|SharedState)\.|Thread|Concurrent|LockTimesOut'

bash scripts/fuzz.sh
