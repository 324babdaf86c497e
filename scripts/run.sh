#!/usr/bin/env bash
# Builds pk36.so and the bench host pk36-poll, then runs pk36-poll: by
# default against its simulated meter for a few rounds. Any arguments go to
# pk36-poll instead, e.g.
#   bash scripts/run.sh --rtu /dev/ttyUSB0 --slave 1,2
# BUILD_DIR chooses the build directory (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tools

build=${BUILD_DIR:-build/native}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target pk36-poll >/dev/null

if [ $# -eq 0 ]; then
  set -- --simulate --rounds 5
fi
exec "$build/pk36-poll" "$@"
