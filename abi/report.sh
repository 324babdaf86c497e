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
  needs=$("$readelf" -V -W "$lib" | sed -n 's/.*Name: \(GLIBCXX_[0-9.]*\|CXXABI_[0-9.]*\|GCC_[0-9.]*\) .*/\1/p')
  for family in GLIBCXX CXXABI; do
    grep "^${family}_" <<<"$needs" | sort -V | tail -1 || true
  done

  echo
  echo "[libgcc_s versions needed]"
  grep '^GCC_' <<<"$needs" | sort -uV || echo "none"

  runtime_floor "$needs"
}

# The oldest OpenWrt release whose libraries serve the library: musl 1.2 for
# the 64-bit time_t functions (__time64, __localtime64_r, ...; musl 1.2.0
# renamed them on 32-bit targets), libstdc++ and libgcc_s with the symbol
# versions needed (a GCC has none newer than those of its own version), the
# new std::string when the imports use it, and the jsoncpp soname.
# Columns: release, gcc, musl, string ABIs, jsoncpp soname, newest GLIBCXX_,
# newest CXXABI_ of that gcc's libstdc++.
openwrt_releases='
21.02 8.4 1.1.24 old libjsoncpp.so.24 3.4.25 1.3.11
22.03 11.2 1.2.3 old libjsoncpp.so.25 3.4.29 1.3.13
23.05 12.3 1.2.4 new libjsoncpp.so.25 3.4.30 1.3.13
24.10 13.3 1.2.5 new libjsoncpp.so.25 3.4.32 1.3.14
25.12 14.3 1.2.5 new libjsoncpp.so.25 3.4.33 1.3.15
snapshot 14 1.2.6 new libjsoncpp.so.27 3.4.33 1.3.15'

# version_le A B: A is no newer than B.
version_le() { [ "$(printf '%s\n' "$1" "$2" | sort -V | head -n 1)" = "$1" ]; }

runtime_floor() { # NEEDED_VERSIONS
  local sonames imports
  sonames=$("$readelf" -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  echo
  echo "[musl 1.2 functions needed] 64-bit time_t on 32-bit targets"
  if ! grep -qx 'libc.so' <<<"$sonames"; then
    echo "not a musl build"
    return
  fi
  imports=$("$nm" -D --undefined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//')
  local time64
  time64=$(grep -E '^__[a-z_]*64(_r)?$' <<<"$imports" | sort -u)
  echo "${time64:-none}"

  local glibcxx cxxabi gcc jsoncpp cxx11=""
  glibcxx=$(grep '^GLIBCXX_' <<<"$1" | sed 's/^GLIBCXX_//' | sort -V | tail -1)
  cxxabi=$(grep '^CXXABI_' <<<"$1" | sed 's/^CXXABI_//' | sort -V | tail -1)
  gcc=$(grep '^GCC_' <<<"$1" | sed 's/^GCC_//' | sort -V | tail -1)
  jsoncpp=$(grep '^libjsoncpp\.so' <<<"$sonames" || true)
  grep -q '__cxx11' <<<"$imports" && cxx11=yes

  echo
  echo "[OpenWrt releases whose libraries serve it] oldest first"
  local release r_gcc r_musl r_abi r_jsoncpp r_glibcxx r_cxxabi lacks oldest=""
  while read -r release r_gcc r_musl r_abi r_jsoncpp r_glibcxx r_cxxabi; do
    [ -n "$release" ] || continue
    lacks=()
    [ -z "$time64" ] || version_le 1.2 "$r_musl" || lacks+=("musl 1.2 (has $r_musl)")
    [ -z "$glibcxx" ] || version_le "$glibcxx" "$r_glibcxx" || lacks+=("GLIBCXX_$glibcxx")
    [ -z "$cxxabi" ] || version_le "$cxxabi" "$r_cxxabi" || lacks+=("CXXABI_$cxxabi")
    [ -z "$gcc" ] || version_le "$gcc" "$r_gcc" || lacks+=("GCC_$gcc")
    [ -z "$cxx11" ] || [ "$r_abi" = new ] || lacks+=("the new std::string")
    [ -z "$jsoncpp" ] || [ "$jsoncpp" = "$r_jsoncpp" ] || lacks+=("$jsoncpp (has $r_jsoncpp)")
    if [ ${#lacks[@]} -eq 0 ]; then
      echo "$release  yes"
      oldest=${oldest:-$release}
    else
      echo "$release  no: lacks $(printf '%s, ' "${lacks[@]}" | sed 's/, $//')"
    fi
  done <<<"$openwrt_releases"
  echo "oldest: ${oldest:-none}"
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
