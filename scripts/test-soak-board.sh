#!/usr/bin/env bash
# The fault soak on the board build: pk36_soak and pk36.so as
# scripts/test-mipsel.sh builds them (musl, soft float), run under qemu-mipsel
# on the board root with a CPU without FPU, PK36_BOARD_SOAK_ROUNDS rounds
# (default 300,000: about a minute and a half here). Fails as the native soak does: on
# a crash, a completed round not handed to the host exactly once, or heap
# growth after round 1000 (counted with musl's allocator).
#   BUILD_DIR=DIR scripts/test-soak-board.sh      (default build/board; scripts/README.md)
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${PK36_BOARD_SOAK_ROUNDS:-300000}
build=${BUILD_DIR:-build/board}
jobs=${PK36_JOBS:-$(nproc)}
if [ ! -x "$build/tests/soak/pk36_soak" ] || [ ! -d "$build/root" ]; then
  BUILD_DIR="$build" bash scripts/test-mipsel.sh
fi
cmake --build "$build" -j "$jobs" --target pk36_soak >/dev/null

emulator=(qemu-mipsel -L "$(realpath "$build/root")" -cpu 24KEc)
seed=1
echo "== board soak: seed $seed, $rounds rounds (${emulator[*]})"
start=$(date +%s)
"${emulator[@]}" "$build/tests/soak/pk36_soak" --rounds "$rounds" --seed "$seed"
echo "== board soak: seed $seed done in $(($(date +%s) - start)) s"
