#!/usr/bin/env bash
# Builds pk36.so, the stand-in host and the test suite for the target board
# (32-bit little-endian MIPS) and runs the suite under qemu-mipsel.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

bash scripts/install-deps.sh mipsel

build=build/mipsel
bash scripts/mipsel-sysroot.sh "$build/sysroot"

jobs=$(nproc)
# MinSizeRel is the build that ships to the board (scripts/size-mipsel.sh
# only strips it further), so the suite runs against that code. The bench
# host, fuzzers and benchmarks are build-machine tools.
cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
  -DPK36_TARGET_ROOTS="$PWD/$build/sysroot" \
  -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DPK36_BUILD_TOOLS=OFF -DPK36_BUILD_FUZZ=OFF -DPK36_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

echo "mipsel suite: $((SECONDS - start)) s"
