#!/usr/bin/env bash
# The test suite under sanitizers, each build in a directory of its own (the
# presets asan and tsan, whose test presets set the sanitizers' options):
#   build/asan  the whole suite under AddressSanitizer and UndefinedBehaviorSanitizer,
#               leak checking on
#   build/tsan  the concurrency tests under ThreadSanitizer
# Any finding ends the test that made it, so a clean run is a passing run.
# Two builds, so their folders are fixed and BUILD_DIR is not read
# (scripts/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh tools e2e
unset BUILD_DIR

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: whole suite (build/asan)"
bash scripts/preset.sh asan

echo "== ThreadSanitizer: concurrency tests (build/tsan)"
bash scripts/preset.sh tsan
