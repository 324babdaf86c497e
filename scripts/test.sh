#!/usr/bin/env bash
# Builds pk36.so and the stand-in host, and runs the whole test suite: the
# native suite in BUILD_DIR (default build/native), then each further suite
# in its own script's default folder (scripts/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the whole run needs, installed once before any suite (each
# suite's script still asks for its own, which is then only a check): no suite
# can stop on a missing package, or on another apt's lock, half an hour in.
bash scripts/install-deps.sh tools e2e musl musl-toolchain board-libs board-vm fuzz

build=${BUILD_DIR:-build/native}
jobs=${PK36_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

# Further suites, each in a script of its own: the suite without
# optimisation (Debug), the board build (musl, soft float, MinSizeRel; its
# toolchain from the cache or built first) under qemu-mipsel and its fault
# soak, the same on an emulated 24Kc board with a real kernel, pk36-poll
# through that board's UART, sanitizers (RelWithDebInfo), fuzzing, the native
# fault soak.
unset BUILD_DIR
for suite in debug mipsel soak-board board-vm uart-board sanitizers fuzz soak; do
  echo "== suite: $suite"
  bash "scripts/test-$suite.sh"
done
