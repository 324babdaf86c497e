#!/usr/bin/env bash
# Configures, builds and tests one build of CMakePresets.json, as
#   cmake --preset NAME && cmake --build --preset NAME && ctest --preset NAME
# do, with the two settings every script reads (scripts/README.md): BUILD_DIR
# in place of the preset's folder (build/NAME) and PK36_JOBS jobs for the
# build and ctest (default nproc). A preset without a test preset (board-size,
# bench) is configured and built only.
#   bash scripts/preset.sh NAME [CONFIGURE OPTION...]   (e.g. -DPK36_SOAK_ROUNDS=1000)
# The scripts that need more than a preset can say (installing, the board's
# toolchain, qemu) call this after their own steps.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -ge 1 ] || { echo "usage: $0 PRESET [CONFIGURE OPTION...]" >&2; exit 2; }
preset=$1
shift
jobs=${PK36_JOBS:-$(nproc)}
query() { cmake -DPRESET="$preset" -DWHAT="$1" -P cmake/preset_query.cmake 2>&1; }

if [ -z "${BUILD_DIR:-}" ]; then
  cmake --preset "$preset" "$@"
  cmake --build --preset "$preset" -j "$jobs"
  [ "$(query test)" != yes ] || ctest --preset "$preset" -j "$jobs"
else
  cmake --preset "$preset" -B "$BUILD_DIR" "$@"
  mapfile -t targets < <(query targets)
  cmake --build "$BUILD_DIR" -j "$jobs" ${targets[@]:+--target "${targets[@]}"}
  [ "$(query test)" != yes ] || ctest --preset "$preset" --test-dir "$BUILD_DIR" -j "$jobs"
fi
