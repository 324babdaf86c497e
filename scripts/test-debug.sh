#!/usr/bin/env bash
# The suite on a build without optimisation (Debug; BUILD_DIR, default
# build/debug; scripts/README.md): warnings,
# fortification and the library functions called differ by optimisation
# level, and scripts/test.sh builds the others (Release natively,
# RelWithDebInfo under the sanitizers, MinSizeRel for the board). The bench
# tool with its end-to-end suites (run on the others), the fuzzers and the
# benchmarks are left out: about a minute and a half on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/debug}
jobs=${PK36_JOBS:-$(nproc)}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DPK36_BUILD_TOOLS=OFF -DPK36_BUILD_FUZZ=OFF -DPK36_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
