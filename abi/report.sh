#!/usr/bin/env bash
# The host ABI report of a build: the probe's view of the host declarations
# (layout, slots, types, versions) followed by what the built library itself
# needs from the host process (imported host operations, needed sonames),
# read with the toolchain's own nm and readelf.
#
#   report.sh --write FILE   LIBRARY NM READELF -- PROBE_COMMAND...
#   report.sh --compare KEPT LIBRARY NM READELF -- PROBE_COMMAND...
#   report.sh --compare-unoptimised KEPT LIBRARY NM READELF -- PROBE_COMMAND...
#
# PROBE_COMMAND runs the probe (with the target's emulator for a cross
# build). --compare fails, showing the difference, when the report departs
# from the kept one. --compare-unoptimised leaves out the newest C++ runtime
# versions: a build without optimisation calls library functions that the
# optimised builds (the kept reports) inline, some of a newer runtime.
set -euo pipefail

usage="usage: report.sh --write FILE | --compare[-unoptimised] KEPT  LIBRARY NM READELF -- PROBE_COMMAND..."
mode=${1:?$usage}
target=${2:?$usage}
lib=${3:?$usage}
nm=${4:?$usage}
readelf=${5:?$usage}
[ "${6:-}" = "--" ] || { echo "$usage" >&2; exit 2; }
shift 6
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

# Mangled names of the host's classes and functions, as they appear inside
# an imported symbol's name.
host_names='15VDeviceInterface|10KVXVDevice|11KVXSPDevice|8SPModbus|13KVXController'
host_names+='|8Provider|19KVXSPDeviceProvider|10rule_value|10EnumParity|5ttime|9get_ttime'

report() {
  "$@"

  echo
  echo "[host operations pk36.so imports] mangled (nm -D --undefined-only), demangled"
  "$nm" -D --undefined-only "$lib" | awk '{ print $NF }' | grep -E "$host_names" | sort -u |
    while read -r symbol; do
      echo "$symbol  $(c++filt "$symbol")"
    done

  echo
  echo "[needed sonames]"
  "$readelf" -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort

  # The newest libstdc++ symbol versions it needs: the oldest C++ runtime on
  # the board that can load it.
  echo
  echo "[newest C++ runtime versions needed]"
  local needs
  needs=$("$readelf" -V -W "$lib" | sed -n 's/.*Name: \(GLIBCXX_[0-9.]*\|CXXABI_[0-9.]*\) .*/\1/p')
  for family in GLIBCXX CXXABI; do
    grep "^${family}_" <<<"$needs" | sort -V | tail -1 || true
  done
}

new=$(mktemp)
kept=$(mktemp)
trap 'rm -f "$new" "$kept"' EXIT
report "$@" >"$new"
[ ! -f "$target" ] || cp "$target" "$kept"

if [ "$mode" = --compare-unoptimised ]; then
  for file in "$new" "$kept"; do
    sed -i '/^\[newest C++ runtime versions needed\]$/,/^$/d' "$file"
  done
  mode=--compare
fi

case $mode in
  --write)
    cp "$new" "$target"
    ;;
  --compare)
    if [ ! -f "$target" ]; then
      echo "FAIL: no kept report $target for this toolchain. This build's report:"
      cat "$new"
      echo "Keep it, after review, with: cmake --build <this build> --target abi_report_update"
      exit 1
    fi
    if ! diff -u --label "kept: $(basename "$target")" --label "this build" "$kept" "$new"; then
      echo "FAIL: the host ABI of this build departs from the kept report (above)."
      echo "If the change is meant (a build against host/), keep it with:"
      echo "  cmake --build <this build> --target abi_report_update"
      exit 1
    fi
    echo "ok: host ABI as in $(basename "$target")"
    ;;
  *)
    echo "$usage" >&2
    exit 2
    ;;
esac
