#!/usr/bin/env bash
# Builds pk36.so against a copy of host/ given through PK36_HOST_INCLUDE_DIR,
# as an integrator builds it against the host's own declarations:
#   1. the unchanged copy gives the kept report exactly;
#   2. with one member added to the serial device class, the comparison
#      fails and shows the members behind it moved.
#   changed_host_test.sh SOURCE_DIR WORK_DIR CXX KEPT_REPORT
set -euo pipefail

usage="usage: changed_host_test.sh SOURCE_DIR WORK_DIR CXX KEPT_REPORT"
src=${1:?$usage}
work=${2:?$usage}
cxx=${3:?$usage}
kept=${4:?$usage}

rm -rf "$work"
mkdir -p "$work"
cp -r "$src/host" "$work/host"

cmake -S "$src" -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPK36_HOST_INCLUDE_DIR="$work/host" -DPK36_ABI_REPORT="$kept" -DPK36_BUILD_TOOLS=OFF >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
build() { cmake --build "$work/build" -j 2 --target pk36 pk36_abi_probe >"$work/build.log" ||
  { cat "$work/build.log"; exit 1; }; }

build
if [ -n "$(find "$work/build" -name 'simhost.dir' -o -name 'pk36_tests.dir' | head -1)" ]; then
  echo "FAIL: the stand-in host or its suite is part of a build against other declarations"
  exit 1
fi
cmake --build "$work/build" --target abi_compare >"$work/same.log" 2>&1 ||
  { cat "$work/same.log"; echo "FAIL: an unchanged copy of host/ does not give the kept report"; exit 1; }
echo "ok: an unchanged copy of host/ gives the kept report"

# A member the contract does not name, where a host might keep its port's
# controller.
sed -i 's|^  int32_t baud_rate_ = 0;$|&\n  void* added_ = nullptr;|' "$work/host/kvx_sp_device.h"
grep -q 'added_' "$work/host/kvx_sp_device.h" || { echo "FAIL: could not add the member"; exit 1; }
build
if cmake --build "$work/build" --target abi_compare >"$work/changed.log" 2>&1; then
  cat "$work/changed.log"
  echo "FAIL: the report did not change with the added member"
  exit 1
fi
# Both members of SPModbus have moved, and the class has grown.
for moved in '^\+SPModbus::request_  offset' '^\+SPModbus::rx_regs_  offset' '^\+SPModbus  size'; do
  grep -Eq "$moved" "$work/changed.log" ||
    { cat "$work/changed.log"; echo "FAIL: the report does not show: $moved"; exit 1; }
done
grep -E '^[-+][^-+]' "$work/changed.log"
echo "ok: the added member shows in the report"
