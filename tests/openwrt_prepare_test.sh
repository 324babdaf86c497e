#!/usr/bin/env bash
# The OpenWrt SDK's path up to configure: openwrt/pk36/Makefile's own
# Build/Prepare, run by make against a stand-in of the SDK's rules
# (scripts/openwrt-sdk/), copies its set of sources into an empty folder, and that
# copy configures with the Makefile's CMAKE_OPTIONS (natively; the SDK adds
# its toolchain), with and without the tool's package selected. The set it copies is the one PKG_FILE_DEPENDS watches.
#   openwrt_prepare_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

usage="usage: openwrt_prepare_test.sh SOURCE_DIR WORK_DIR"
src=$(realpath "${1:?$usage}")
work=${2:?$usage}
stub="$src/scripts/openwrt-sdk"

rm -rf "$work"
mkdir -p "$work"
work=$(realpath "$work")
sdk_make() {
  make -s -C "$src/openwrt/pk36" TOPDIR="$stub" INCLUDE_DIR="$stub" PKG_BUILD_DIR="$work/pk36-1.0" "$@"
}

sdk_make prepare
copied=$(cd "$work/pk36-1.0" && ls -A | sort)
watched=$(sdk_make print-PKG_FILE_DEPENDS | xargs realpath | sed "s|^$src/||" | sort)
if [ "$copied" != "$watched" ]; then
  echo "FAIL: Build/Prepare copies '$(echo $copied)' but PKG_FILE_DEPENDS watches '$(echo $watched)'"
  exit 1
fi
echo "ok:   Build/Prepare copied: $(echo $copied)"

# The library alone, and with the tool selected (its libraries staged).
for selected in "" "CONFIG_PACKAGE_pk36-poll=y"; do
  mapfile -t options < <(sdk_make ${selected:+"$selected"} print-CMAKE_OPTIONS)
  echo "ok:   ${selected:-the library alone}: CMAKE_OPTIONS: ${options[*]}"
  rm -rf "$work/build"
  if ! cmake -S "$work/pk36-1.0" -B "$work/build" "${options[@]}" >"$work/configure.log" 2>&1; then
    echo "FAIL: the copy does not configure (${selected:-the library alone}):"
    cat "$work/configure.log"
    exit 1
  fi
done
echo "ok: the sources Build/Prepare copies configure with the Makefile's options"
