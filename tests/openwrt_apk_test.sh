#!/usr/bin/env bash
# What openwrt/pk36/Makefile declares for an SDK that makes .apk packages
# (OpenWrt 25.12 and later, CONFIG_USE_APK=y), read with the stand-in SDK
# rules (scripts/openwrt-sdk/):
#   - a version apk accepts as the SDK writes it, PKG_VERSION-rPKG_RELEASE
#     (digits and dots, then -r and a number);
#   - DEPENDS naming the feed's libstdcpp and jsoncpp;
#   - EXTRA_DEPENDS in the form the SDK turns into apk dependencies: its
#     packing (FormatDepends) splits each item on spaces and keeps word 1 as
#     the name and word 2 as the constraint, so an item must be
#     "name (OPversion)", no space inside the parentheses, an operator apk
#     knows; the dependencies it gives apk are then jsoncpp~1.9.5 libc
#     libstdcpp6, as the 25.12 SDK wrote them;
#   - a jsoncpp constraint that admits 25.12's 1.9.5 (libjsoncpp.so.25) and
#     refuses the snapshots' 1.9.8 (.so.27).
#   openwrt_apk_test.sh SOURCE_DIR
set -uo pipefail

src=$(realpath "${1:?usage: openwrt_apk_test.sh SOURCE_DIR}")
sdk="$src/scripts/openwrt-sdk"
sdk_make() { make -s -C "$src/openwrt/pk36" TOPDIR="$sdk" INCLUDE_DIR="$sdk" CONFIG_USE_APK=y "$@"; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

version="$(sdk_make value-PKG_VERSION)-r$(sdk_make value-PKG_RELEASE)"
if [[ "$version" =~ ^[0-9]+(\.[0-9]+)*-r[0-9]+$ ]]; then
  pass "version $version"
else
  fail "version '$version' is not one apk takes"
fi

fields=$(sdk_make package-pk36)
depends=$(sed -n 's/^DEPENDS=//p' <<<"$fields")
for dep in +libstdcpp +jsoncpp; do
  [[ " $depends " == *" $dep "* ]] && pass "DEPENDS has $dep" || fail "DEPENDS '$depends' lacks $dep"
done

# Each item as FormatDepends reads it: word 1 the name, word 2 the whole
# constraint "(OPversion)", no word 3 (it would be lost).
extra=$(sed -n 's/^EXTRA_DEPENDS=//p' <<<"$fields" | tr ',' '\n' | sed 's/^ *//; /^$/d')
[ -n "$extra" ] || fail "no EXTRA_DEPENDS"
while read -r name constraint rest; do
  [ -n "$name" ] || continue
  if [ -z "$rest" ] && [[ "$name" =~ ^[a-z0-9+._-]+$ && "$constraint" =~ ^\((<=|>=|<|>|=|~)[0-9][^\ \)]*\)$ ]]; then
    pass "EXTRA_DEPENDS item '$name $constraint': name, then (OPversion)"
  else
    fail "EXTRA_DEPENDS item '$name $constraint${rest:+ $rest}' is not 'name (OPversion)': the SDK would keep '$name${constraint//[()]/}'"
  fi
done <<<"$extra"
apk_depends=$(sdk_make CONFIG_PACKAGE_pk36=y depends-pk36)
[ "$apk_depends" = "jsoncpp~1.9.5 libc libstdcpp6" ] && pass "apk depends: $apk_depends" ||
  fail "apk depends are '$apk_depends', not 'jsoncpp~1.9.5 libc libstdcpp6'"

# apk's fuzzy match (~V): the version is V, or V followed by .N or -rN.
satisfies() { # VERSION OP BOUND
  case $2 in
    '~') [[ "$1" == "$3" || "$1" == "$3".* || "$1" == "$3"-* ]] ;;
    '<') dpkg --compare-versions "$1" lt "$3" ;;
    '<=') dpkg --compare-versions "$1" le "$3" ;;
    '=') [ "$1" = "$3" ] ;;
    '>=') dpkg --compare-versions "$1" ge "$3" ;;
    '>') dpkg --compare-versions "$1" gt "$3" ;;
  esac
}
jsoncpp=$(tr ' ' '\n' <<<"$apk_depends" | sed -n 's/^jsoncpp\(<=\|>=\|<\|>\|=\|~\)\(.*\)/\1 \2/p')
[ -n "$jsoncpp" ] || fail "no jsoncpp constraint"
while read -r release candidate wanted; do
  got=admits
  while read -r op bound; do
    [ -n "$op" ] || continue
    satisfies "$candidate" "$op" "$bound" || got=refuses
  done <<<"$jsoncpp"
  [ "$got" = "$wanted" ] && pass "$release: $got jsoncpp $candidate" || fail "$release: $got jsoncpp $candidate"
done <<'RELEASES'
25.12 1.9.5-r1 admits
(a) 1.9.5-r2 admits
snapshot 1.9.8-r1 refuses
(next) 1.9.6-r1 refuses
(earlier) 1.9.4-r1 refuses
(longer) 1.9.50-r1 refuses
RELEASES

[ "$failures" -eq 0 ]
