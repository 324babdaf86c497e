#!/usr/bin/env bash
# Fault soak: 100,000 poll rounds (PK36_SOAK_ROUNDS) with each of two seeds,
# through the built pk36.so against the stand-in host's simulated meter on a
# line that drops, delays and damages replies, with register writes mixed in
# (the preset soak). Fails on a crash, on a completed round not handed to the
# host exactly once, or on heap growth after round 1000. Prints each run's
# summary line (counts and heap figures) and time.
# BUILD_DIR holds the build (default build/soak; scripts/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tools
bash scripts/preset.sh soak -DPK36_SOAK_ROUNDS="${PK36_SOAK_ROUNDS:-100000}"
