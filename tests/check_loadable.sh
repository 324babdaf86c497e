#!/usr/bin/env bash
# The shipped pk36.so as the board's musl loader takes it, read from the
# file and the board root's libraries (no emulator involved):
#   - it needs exactly libjsoncpp.so.25, libstdc++.so.6, libgcc_s.so.1 and
#     libc.so, each found where the loader looks (ROOT/lib, ROOT/usr/lib);
#   - its soname is pk36.so and it is soft-float code;
#   - every symbol it imports is defined by one of those libraries (at the
#     version it asks for) or is a host operation the stand-in host exports;
#     a weak import may stay unresolved;
#   - it imports no std::string of the old copy-on-write ABI (a toolchain
#     built without the dual ABI gives that silently; the board's libstdc++
#     uses the new one).
#   - it carries no RPATH or RUNPATH: a folder of the build machine would be
#     searched on the board before the system's, and an empty entry means the
#     current directory to some loaders.
# Everything is read from the program headers and the dynamic segment, as the
# loader reads it, so that a file without section headers reads the same.
#   check_loadable.sh READELF LIBRARY BOARD_ROOT HOST_PROGRAM [LIBRARY_PATH]
# LIBRARY_PATH (:-separated) names further folders searched first, as
# LD_LIBRARY_PATH does, for a root that is a toolchain's rather than a board's.
set -uo pipefail

usage="usage: check_loadable.sh READELF LIBRARY BOARD_ROOT HOST_PROGRAM [LIBRARY_PATH]"
readelf=${1:?$usage}
lib=${2:?$usage}
root=${3:?$usage}
host=${4:?$usage}
IFS=: read -r -a extra_dirs <<<"${5:-}"
. "$(dirname "$0")/dynamic_symbols.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

dynamic=$("$readelf" -d -W "$lib") || { echo "FAIL: $readelf cannot read $lib"; exit 1; }

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort)
expected=$(printf '%s\n' libc.so libgcc_s.so.1 libjsoncpp.so.25 libstdc++.so.6 | sort)
if [ "$needed" = "$expected" ]; then
  pass "needs exactly $(echo $needed)"
else
  fail "needs '$(echo $needed)', not '$(echo $expected)'"
fi

soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "pk36.so" ] && pass "soname pk36.so" || fail "soname is '$soname', not pk36.so"

search_path=$(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic" | sed 's/^ *0x[0-9a-f]* *//')
if [ -z "$search_path" ]; then
  pass "no RPATH or RUNPATH"
else
  fail "carries a library search path of its own:"
  sed 's/^/      /' <<<"$search_path"
fi

# The MIPS ABI flags segment (the loader checks it against its own) names the
# floating-point ABI in its byte 7: 3 is soft float (Val_GNU_MIPS_ABI_FP_SOFT).
abiflags=$("$readelf" -l -W "$lib" | awk '$1 == "ABIFLAGS" { print $2 }')
if [ -z "$abiflags" ]; then
  fail "no MIPS ABI flags segment"
else
  fp_abi=$(od -An -tu1 -j $((abiflags + 7)) -N1 "$lib" | tr -d ' ')
  [ "$fp_abi" = 3 ] && pass "soft-float ABI" || fail "not soft-float: FP ABI $fp_abi in the ABI flags"
fi

# Libraries as the loader finds them: the default search path of musl.
libraries=()
for name in $needed; do
  found=""
  for dir in "${extra_dirs[@]}" "$root/lib" "$root/usr/local/lib" "$root/usr/lib"; do
    if [ -n "$dir" ] && [ -e "$dir/$name" ]; then
      found="$dir/$name"
      break
    fi
  done
  if [ -n "$found" ]; then
    libraries+=("$found")
  else
    fail "$name not found in $root/lib or $root/usr/lib"
  fi
done

# Dynamic symbols as NAME or NAME@VERSION.
symbols() {
  dynamic_symbols "$readelf" "$1" | awk -v want="$2" '
    (want == "defined" && $2 != "UND") || (want == "strong-imports" && $2 == "UND" && $1 == "GLOBAL") { print $3 }' |
    sort -u
}
defined=$(
  for l in "${libraries[@]}"; do symbols "$l" defined; done
  symbols "$host" defined
)
# A definition at a version serves an unversioned request too.
defined_names=$(sed 's/@.*//' <<<"$defined" | sort -u)
imports=$(symbols "$lib" strong-imports)
unresolved=()
while read -r sym; do
  [ -n "$sym" ] || continue
  if [[ "$sym" == *@* ]]; then
    grep -qxF -- "$sym" <<<"$defined" || unresolved+=("$sym")
  else
    grep -qxF -- "$sym" <<<"$defined_names" || unresolved+=("$sym")
  fi
done <<<"$imports"
if [ ${#unresolved[@]} -eq 0 ]; then
  pass "all $(wc -l <<<"$imports") imports resolve against the board's libraries and the host"
else
  fail "imports nothing defines:"
  printf '      %s\n' "${unresolved[@]}"
fi

# The old std::string demangles as std::string or std::basic_string<...>
# without the __cxx11 namespace of the new one.
old_abi=$(dynamic_symbols "$readelf" "$lib" | awk '$2 == "UND" { print $3 }' | demangled |
  sed 's/std::__cxx11::basic_string//g' | grep -E 'std::(string|wstring|basic_string<)' || true)
if [ -z "$old_abi" ]; then
  pass "no old-ABI std::string imported"
else
  fail "old-ABI std::string imported:"
  sed 's/^/      /' <<<"$old_abi"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ok: $lib loads on $root"
