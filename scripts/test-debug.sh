#!/usr/bin/env bash
# The suite on a build without optimisation (the preset debug; BUILD_DIR,
# default build/debug; scripts/README.md): warnings, fortification and the
# library functions called differ by optimisation level, and scripts/test.sh
# builds the others (Release natively, RelWithDebInfo under the sanitizers,
# MinSizeRel for the board). The bench tool with its end-to-end suites (run
# on the others), the fuzzers and the benchmarks are left out: about a minute
# and a half on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/preset.sh debug
