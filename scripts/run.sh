#!/usr/bin/env bash
# Builds pk36.so and the bench host pk36-poll, then runs pk36-poll: by
# default against its simulated meter for a few rounds. Any arguments go to
# pk36-poll instead, e.g.
#   bash scripts/run.sh --rtu /dev/ttyUSB0 --slave 1,2
# BUILD_DIR chooses the build directory (default build/native; scripts/README.md);
# a new one is configured as the native suite's (Release), one configured
# before keeps its build type. PK36_POLL names a pk36-poll that is
# already built (the tests give the one they test): it is run as it is, and
# nothing is installed or built.
set -euo pipefail
cd "$(dirname "$0")/.."

tool=${PK36_POLL:-}
if [ -z "$tool" ]; then
  bash scripts/install-deps.sh tools
  build=${BUILD_DIR:-build/native}
  build_type=()
  [ -f "$build/CMakeCache.txt" ] || build_type=(-DCMAKE_BUILD_TYPE=Release)
  cmake -S . -B "$build" "${build_type[@]}" >/dev/null
  cmake --build "$build" -j "${PK36_JOBS:-$(nproc)}" --target pk36-poll >/dev/null
  tool=$build/pk36-poll
fi

if [ $# -eq 0 ]; then
  set -- --simulate --rounds 5
fi
exec "$tool" "$@"
