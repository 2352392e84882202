#!/usr/bin/env bash
# Installs what is needed, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, runs the tests again from a plain
# Release build, then runs each fuzz target briefly.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# shellcheck source=build_env.sh
source scripts/build_env.sh
run_start=$(date +%s)

# No lower floor includes a higher floor's header (docs/architecture.md).
ze_step "floors check" bash scripts/check_floors.sh

ze_step "setup" bash scripts/setup.sh
# The packages setup installed (the compiler cache, the linker) are used from here on.
source scripts/build_env.sh
# Every tree of this run is built warning-free: a warning fails the run.
export ZE_WERROR=ON
ze_cmake_args+=(-DZE_WERROR=ON)

build="${ZE_TEST_BUILD_DIR:-build-test}"
jobs="$(nproc)"

# Line tables are all a sanitizer's report needs; full debug information
# would double the time to compile and link this tree.
ze_step "sanitizer build: configure" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DZE_SANITIZE=ON "${ze_cmake_args[@]}"
ze_step "sanitizer build" cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen
# A private PostgreSQL server runs beside the tests (the database plug-in's
# suite runs against it as well as against SQLite).
ze_step "sanitizer tests" bash scripts/with_pg.sh ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# The same test programs once more from a plain Release build: the sanitizers
# change memory layout and exit handling enough to hide some faults (a crash at
# exit, a handle value that comes back), and every program must end with
# status 0 there too.
release="${ZE_RELEASE_BUILD_DIR:-build-release}"
ze_step "release build: configure" cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE_BENCH=OFF \
  "${ze_cmake_args[@]}"
ze_step "release build" cmake --build "$release" -j "$jobs"
(
  unset ASAN_OPTIONS UBSAN_OPTIONS
  ze_step "release tests" bash scripts/with_pg.sh ctest --test-dir "$release" --output-on-failure -j "$jobs" \
    --timeout 600
  # The C examples, built against that build installed into a temporary prefix
  # (pkg-config and the CMake package), run and checked with stock openssl.
  ze_step "C examples" bash examples/run_examples.sh "$release"
)

# The tests that start threads, once more under ThreadSanitizer, in a build
# of their own that holds only them and what they load. Listing every test
# binary there also shows that the process exits cleanly under it.
tsan="${ZE_TSAN_BUILD_DIR:-build-tsan}"
tsan_tests=(rtl_registry_test rtl_locks_test core_shared_state_test core_x509_crlmap_test core_x509_ext_test
  p11vault_test api_cspbase_test api_cntapi_test api_handles_test api_pchk_handles_test)
ze_step "thread sanitizer build: configure" cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DZE_TSAN=ON -DZE_BENCH=OFF "${ze_cmake_args[@]}"
ze_step "thread sanitizer build" cmake --build "$tsan" -j "$jobs" --target "${tsan_tests[@]}" ZeEngine
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ze_step "thread sanitizer tests" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 600 \
  -R '^(TCCriticalSection|TCAMutex|SharedState)\.|Thread|Concurrent|LockTimesOut'

ze_step "fuzz" bash scripts/fuzz.sh
run_end=$(date +%s)
printf '== test.sh: the whole run took %dm%02ds\n' $(((run_end - run_start) / 60)) $(((run_end - run_start) % 60))
