#!/usr/bin/env bash
# The suite on a build without optimisation (Debug, build/debug): warnings,
# fortification and the library functions called differ by optimisation
# level, and scripts/test.sh builds the others (Release natively,
# RelWithDebInfo under the sanitizers, MinSizeRel for the board). The bench
# tool with its end-to-end suites (run on the others), the fuzzers and the
# benchmarks are left out: about a minute and a half on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build/debug -DCMAKE_BUILD_TYPE=Debug \
  -DPK36_BUILD_TOOLS=OFF -DPK36_BUILD_FUZZ=OFF -DPK36_BUILD_BENCH=OFF
cmake --build build/debug -j "$jobs"
ctest --test-dir build/debug --output-on-failure -j "$jobs"
