#!/usr/bin/env bash
# Builds the size-optimised pk36.so for the target board and prints its size
# in bytes: the toolchain file's MinSizeRel (-Os, each function and object in
# a section of its own, unused sections dropped by the linker), stripped.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh mipsel
bash scripts/mipsel-sysroot.sh build/mipsel/sysroot

build=build/mipsel/size
rm -rf "$build"
cmake -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
  -DPK36_TARGET_ROOTS="$PWD/build/mipsel/sysroot" \
  -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DPK36_BUILD_TESTS=OFF -DPK36_BUILD_TOOLS=OFF -DPK36_BUILD_FUZZ=OFF -DPK36_BUILD_BENCH=OFF \
  >/dev/null
cmake --build "$build" --target pk36 -j "$(nproc)" >/dev/null

lib="$build/pk36.so"
mipsel-linux-gnu-strip --strip-all "$lib"
# Still the library the host loads: right machine, soname and entry point.
bash tests/check_target_binary.sh mipsel-linux-gnu-readelf "$lib" >/dev/null
mipsel-linux-gnu-size "$lib"
echo "pk36.so for mipsel (-Os, --gc-sections, stripped): $(stat -c %s "$lib") bytes"
