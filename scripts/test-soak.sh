#!/usr/bin/env bash
# Fault soak: 100,000 poll rounds (PK36_SOAK_ROUNDS) through the built pk36.so
# against the stand-in host's simulated meter on a line that drops, delays and
# damages replies, with register writes mixed in. Fails on a crash, on a
# completed round not handed to the host exactly once, or on heap growth
# after round 1000. Prints the soak's summary line (counts and heap figures).
# BUILD_DIR holds the build (default build/soak; scripts/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${PK36_SOAK_ROUNDS:-100000}

bash scripts/install-deps.sh tools

build=${BUILD_DIR:-build/soak}
jobs=${PK36_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPK36_BUILD_FUZZ=OFF -DPK36_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs" --target pk36_soak

for seed in 1 2; do
  echo "== soak: seed $seed, $rounds rounds"
  start=$(date +%s)
  "$build/tests/soak/pk36_soak" --rounds "$rounds" --seed "$seed"
  echo "== soak: seed $seed done in $(($(date +%s) - start)) s"
done
