#!/usr/bin/env bash
# The plug-in as the target board's loader sees it: a 32-bit little-endian
# MIPS (o32) shared object named pk36.so whose only definition in the dynamic
# symbol table is get_providers, needing no library the board lacks (Boost
# is used header-only). Read with the cross toolchain's readelf, from the ELF
# header, the program headers and the dynamic segment (a file without section
# headers reads the same).
#   check_target_binary.sh READELF LIBRARY
set -euo pipefail
. "$(dirname "$0")/dynamic_symbols.sh"
readelf=$1
lib=$2
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

header=$("$readelf" -h -W "$lib")
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }
[ "$(field Class)" = "ELF32" ] || fail "class is '$(field Class)', not ELF32"
[ "$(field Data)" = "2's complement, little endian" ] || fail "byte order is '$(field Data)'"
[ "$(field Machine)" = "MIPS R3000" ] || fail "machine is '$(field Machine)', not MIPS"
[[ "$(field Type)" == DYN* ]] || fail "type is '$(field Type)', not a shared object"
[[ ", $(field Flags)," == *", o32,"* ]] || fail "ABI flags '$(field Flags)' lack o32"

dynamic=$("$readelf" -d -W "$lib")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "pk36.so" ] || fail "soname is '$soname', not pk36.so"
if grep -q 'Shared library: \[libboost' <<<"$dynamic"; then
  fail "needs a Boost library: $(grep -o 'libboost[^]]*' <<<"$dynamic" | tr '\n' ' ')"
fi

defined=$(dynamic_symbols "$readelf" "$lib" |
  awk '($1 == "GLOBAL" || $1 == "WEAK") && $2 != "UND" { print $3 }' | sort -u)
[ "$defined" = "get_providers" ] || fail "defined dynamic symbols: $(tr "\n" " " <<<"$defined")"

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "ok: $lib is a MIPS32 little-endian shared object, soname pk36.so, exporting get_providers"
