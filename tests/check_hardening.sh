#!/usr/bin/env bash
# Checks the hardening of a built ELF file with readelf (the toolchain's own,
# so a cross build checks the cross binary):
#   full RELRO       a GNU_RELRO segment and immediate binding (BIND_NOW / FLAGS_1 NOW)
#   stack            a GNU_STACK segment that is not executable
#   stack protector  __stack_chk_fail referenced
#   fortify          a *_chk function referenced, when any call that fortify
#                    rewrites is made at all; not on musl (NEEDED libc.so),
#                    which has no *_chk functions for it to call, nor in a
#                    build without optimisation (no-fortify), where it does
#                    not work
# Read from the program headers and the dynamic segment only, so that it
# holds for a file without section headers too.
# Usage: check_hardening.sh READELF FILE [fortify|no-fortify]
set -uo pipefail
. "$(dirname "$0")/dynamic_symbols.sh"

readelf=${1:?usage: check_hardening.sh READELF FILE [fortify|no-fortify]}
file=${2:?usage: check_hardening.sh READELF FILE [fortify|no-fortify]}
fortify=${3:-fortify}

failures=0
fail() { echo "FAIL: $file: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }

segments=$("$readelf" -lW "$file") || { echo "cannot read $file"; exit 1; }
dynamic=$("$readelf" -dW "$file") || { echo "cannot read $file"; exit 1; }
# Undefined dynamic symbols: what the file calls from elsewhere.
imports=$(dynamic_symbols "$readelf" "$file" | awk '$2 == "UND" { sub(/@.*/, "", $3); print $3 }')

if grep -q 'GNU_RELRO' <<<"$segments"; then pass "GNU_RELRO segment"; else fail "no GNU_RELRO segment"; fi

if grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic"; then
  pass "immediate binding"
else
  fail "no BIND_NOW (lazy binding: RELRO is only partial)"
fi

stack=$(grep 'GNU_STACK' <<<"$segments")
if [ -z "$stack" ]; then
  fail "no GNU_STACK segment (the loader would make the stack executable)"
elif grep -Eq 'RWE|  *E  *0x' <<<"$stack"; then
  fail "executable stack: $stack"
else
  pass "stack not executable"
fi

if grep -qx '__stack_chk_fail' <<<"$imports"; then
  pass "__stack_chk_fail referenced"
else
  fail "__stack_chk_fail not referenced (no stack protector)"
fi

fortified=$(grep -E '^__[a-z_]+_chk$' <<<"$imports" | grep -v '^__stack_chk' | sort -u | tr '\n' ' ')
fortifiable=$(grep -Ex '(v?s?n?printf|v?fprintf|v?dprintf|str(n)?cpy|stpn?cpy|str(n)?cat|mem(cpy|move|set|pcpy)|read|pread(64)?|recv(from)?|fgets(_unlocked)?|getcwd|realpath|wc[sr]tombs|mbs(rto)?wcs)' <<<"$imports" | sort -u | tr '\n' ' ')
musl=$(grep -c 'Shared library: \[libc\.so\]' <<<"$dynamic")
if [ "$musl" -gt 0 ] && [ -n "$fortified" ]; then
  fail "calls *_chk functions that musl does not have: $fortified"
elif [ "$musl" -gt 0 ]; then
  pass "fortify: not applicable on musl (it has no *_chk functions)"
elif [ "$fortify" = no-fortify ] && [ -z "$fortified" ]; then
  pass "fortify: not applied without optimisation"
elif [ -n "$fortified" ]; then
  pass "fortified calls: $fortified"
elif [ -n "$fortifiable" ]; then
  fail "no *_chk function referenced, yet it calls: $fortifiable (_FORTIFY_SOURCE not applied?)"
else
  pass "no fortifiable calls"
fi

[ "$failures" -eq 0 ]
