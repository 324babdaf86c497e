#!/usr/bin/env bash
# The test suite under sanitizers, each build in a directory of its own:
#   build/asan  the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#               leak checking on
#   build/tsan  the concurrency tests under ThreadSanitizer
# Any finding ends the test that made it, so a clean run is a passing run.
# Two builds, so their folders are fixed and BUILD_DIR is not read
# (scripts/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tools e2e
jobs=${PK36_JOBS:-$(nproc)}

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/sanitizers/tsan.supp"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite (build/asan)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPK36_SANITIZE=address,undefined \
  -DPK36_BUILD_BENCH=OFF -DPK36_BUILD_FUZZ=OFF
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== ThreadSanitizer: concurrency tests (build/tsan)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPK36_SANITIZE=thread \
  -DPK36_BUILD_TOOLS=OFF -DPK36_BUILD_BENCH=OFF -DPK36_BUILD_FUZZ=OFF
cmake --build build/tsan -j "$jobs" --target pk36_tests
ctest --test-dir build/tsan --output-on-failure -R '^Concurrency'
