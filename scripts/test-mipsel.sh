#!/usr/bin/env bash
# The board build: pk36.so, the stand-in host, pk36-poll and the whole test
# suite built with the project's musl toolchain (scripts/musl-toolchain.sh: musl, soft
# float, mips32r2/24kc, o32) and run under qemu-mipsel on a root laid out as
# the board's (scripts/board-root.sh), with a CPU model that has no FPU: the
# preset board, after the toolchain, the board's libraries and its root.
#   BUILD_DIR=DIR scripts/test-mipsel.sh      (default build/board; scripts/README.md)
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS

bash scripts/install-deps.sh musl
toolchain=$(bash scripts/musl-toolchain.sh | tail -n 1)
# libmodbus and ncurses for pk36-poll, cached beside the toolchain.
libs=$(bash scripts/board-libs.sh "$toolchain" | tail -n 1)

build=${BUILD_DIR:-build/board}
mkdir -p "$build"
build=$(realpath "$build")
bash scripts/board-root.sh "$toolchain" "$build/root" "$libs"

# MinSizeRel is the build that ships (scripts/size-mipsel.sh only strips it
# further), so the suite runs against that code. pk36-poll is built as it is
# installed on the board, looking for the plug-in in /usr/lib/kvx; fuzzers and
# benchmarks are build-machine tools. No LD_LIBRARY_PATH: every library comes
# from where the board's loader looks for it.
PK36_TOOLCHAIN_ROOT="$toolchain" PK36_BOARD_LIBS="$libs" BUILD_DIR="$build" \
  bash scripts/preset.sh board -DPK36_TARGET_RUNTIME="$build/root"

echo "board suite (musl, qemu-mipsel -cpu 24KEc): $((SECONDS - start)) s"
