#!/usr/bin/env bash
# Builds the shipped pk36.so for the board (the project's musl toolchain,
# MinSizeRel and CMakeLists.txt's flags: -Os, each function and object in a section
# of its own, unused sections dropped by the linker, link-time optimisation)
# and prints its size in bytes after strip --strip-all (the .ipk holds it
# as sstrip -z leaves it, about 1.4 KB smaller): the preset board-size,
# with the toolchain. BUILD_DIR holds the build, emptied first
# (default build/board-size; scripts/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh musl
toolchain=$(bash scripts/musl-toolchain.sh | tail -n 1)
triplet=mipsel-openwrt-linux-musl

build=${BUILD_DIR:-build/board-size}
rm -rf "$build"
PK36_TOOLCHAIN_ROOT="$toolchain" BUILD_DIR="$build" bash scripts/preset.sh board-size >/dev/null

lib="$build/pk36.so"
"$toolchain/bin/$triplet-strip" --strip-all "$lib"
# Still the library the host loads: right machine, soname and entry point.
bash tests/check_target_binary.sh "$toolchain/bin/$triplet-readelf" "$lib" >/dev/null
"$toolchain/bin/$triplet-size" "$lib"
echo "pk36.so for the board (musl, soft float, -Os, --gc-sections, stripped): $(stat -c %s "$lib") bytes"
