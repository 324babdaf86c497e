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
#   check_loadable.sh READELF NM LIBRARY BOARD_ROOT HOST_PROGRAM [LIBRARY_PATH]
# LIBRARY_PATH (:-separated) names further folders searched first, as
# LD_LIBRARY_PATH does, for a root that is a toolchain's rather than a board's.
set -uo pipefail

usage="usage: check_loadable.sh READELF NM LIBRARY BOARD_ROOT HOST_PROGRAM [LIBRARY_PATH]"
readelf=${1:?$usage}
nm=${2:?$usage}
lib=${3:?$usage}
root=${4:?$usage}
host=${5:?$usage}
IFS=: read -r -a extra_dirs <<<"${6:-}"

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

# The ABI flags (and the GNU attribute) name the floating-point ABI.
fp=$("$readelf" -A -W "$lib" | grep -E 'FP ABI:|Tag_GNU_MIPS_ABI_FP:' | sed 's/^ *//')
if [ -n "$fp" ] && ! grep -qv 'Soft float' <<<"$fp"; then
  pass "soft-float ABI"
else
  fail "not soft-float: ${fp:-no FP ABI recorded}"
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

# Dynamic symbols as NAME or NAME@VERSION; columns of readelf --dyn-syms:
# Num Value Size Type Bind Vis Ndx Name. readelf marks a version with @ or @@
# and, for imports, a version index in parentheses.
symbols() {
  "$readelf" --dyn-syms -W "$1" | awk -v want="$2" '
    NF >= 8 && $1 ~ /^[0-9]+:$/ {
      undef = ($7 == "UND")
      if ((want == "defined" && !undef) || (want == "strong-imports" && undef && $5 == "GLOBAL")) {
        name = $8; sub(/@@/, "@", name); print name
      }
    }' | sort -u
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
old_abi=$("$nm" -D -C --undefined-only "$lib" | sed 's/std::__cxx11::basic_string//g' |
  grep -E 'std::(string|wstring|basic_string<)' || true)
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
