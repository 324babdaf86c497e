#!/usr/bin/env bash
# Builds pk36.so for a toolchain against a directory of host declarations,
# prints its host ABI report and compares it with the report kept for that
# toolchain in abi/reports/ (the one of this project's host/).
#
#   bash abi/check-host.sh [--host DIR] [--board | --toolchain FILE | --prefix PREFIX]
#                          [--update] [--build DIR] [CMAKE_OPTION...]
#
#   --host DIR        the host's declarations, laid out like host/ (default: host/)
#   --board           the board build: the project's musl toolchain
#                     (scripts/musl-toolchain.sh, built once and cached)
#   --toolchain FILE  a CMake toolchain file (default: the build machine's compiler)
#   --prefix PREFIX   a cross compiler's path and name prefix up to the last '-'
#                     (cmake/toolchain-mipsel.cmake with PK36_TOOLCHAIN_PREFIX)
#   --update          keep this report as the toolchain's report instead of comparing
#   --build DIR       build directory (default: build/abi-<toolchain>)
# Further options go to cmake, e.g. -DPK36_TARGET_ROOTS=... for the target's
# libraries. Exits 1 when the report departs from the kept one.
set -euo pipefail
cd "$(dirname "$0")/.."

host=""
toolchain=""
prefix=""
update=0
board=0
build=""
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --host) host=$(realpath "${2:?--host needs a directory}"); shift 2 ;;
    --toolchain) toolchain=$(realpath "${2:?--toolchain needs a file}"); shift 2 ;;
    --prefix) prefix=${2:?--prefix needs a prefix}; shift 2 ;;
    --board) board=1; shift ;;
    --update) update=1; shift ;;
    --build) build=${2:?--build needs a directory}; shift 2 ;;
    *) options+=("$1"); shift ;;
  esac
done

if [ "$board" -eq 1 ]; then
  toolchain=$PWD/cmake/toolchain-mipsel.cmake
  options+=("-DPK36_TOOLCHAIN_ROOT=$(bash scripts/musl-toolchain.sh | tail -n 1)"
    -DPK36_TARGET_TRIPLET=mipsel-openwrt-linux-musl)
fi
if [ -n "$prefix" ]; then
  toolchain=$PWD/cmake/toolchain-mipsel.cmake
  options+=("-DPK36_TOOLCHAIN_PREFIX=$prefix")
fi
name=native
[ -n "$toolchain" ] && name=$(basename "$toolchain" .cmake)
[ "$board" -eq 1 ] && name=board
build=${build:-build/abi-$name}

args=(-DCMAKE_BUILD_TYPE=MinSizeRel -DPK36_BUILD_TESTS=OFF -DPK36_BUILD_TOOLS=OFF)
# Always given, so that a build folder used before with another host forgets it.
args+=("-DPK36_HOST_INCLUDE_DIR=$host")
if [ -n "$toolchain" ]; then
  args+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain")
fi

cmake -S . -B "$build" "${args[@]}" "${options[@]:+${options[@]}}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target abi_report
if [ "$update" -eq 1 ]; then
  cmake --build "$build" --target abi_report_update
  git status --short abi/reports
elif ! cmake --build "$build" --target abi_compare; then
  exit 1
fi
