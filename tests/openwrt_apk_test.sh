#!/usr/bin/env bash
# What openwrt/pk36/Makefile declares for an SDK that makes .apk packages
# (OpenWrt 25.12 and later, CONFIG_USE_APK=y), which no tool here can make:
#   - a version apk accepts as the SDK writes it, PKG_VERSION-rPKG_RELEASE
#     (digits and dots, then -r and a number);
#   - DEPENDS naming the feed's libstdcpp and jsoncpp;
#   - EXTRA_DEPENDS in the one form the SDK turns into apk dependencies,
#     "name (OPversion)", an operator apk knows, one constraint per name
#     (apk keeps only the last of several for a name);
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

# name SPACE (OP VERSION), the form the SDK's apk packing splits on.
extra=$(sed -n 's/^EXTRA_DEPENDS=//p' <<<"$fields" | tr ',' '\n' | sed 's/^ *//; /^$/d')
constraints=$(sed -n 's/^\([a-z0-9+._-]*\) (\(<=\|>=\|<\|>\|=\|~\)\([0-9][^ )]*\))$/\1 \2 \3/p' <<<"$extra")
if [ -n "$extra" ] && [ "$(wc -l <<<"$constraints")" = "$(wc -l <<<"$extra")" ]; then
  pass "EXTRA_DEPENDS: $(echo $extra)"
else
  fail "EXTRA_DEPENDS '$(echo $extra)' not all of the form 'name (OPversion)'"
fi
repeated=$(awk '{ print $1 }' <<<"$constraints" | sort | uniq -d)
[ -z "$repeated" ] && pass "one constraint per name" || fail "several constraints on: $repeated"

# apk's fuzzy match (~V): the version begins with V's numbers.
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
jsoncpp=$(awk '$1 == "jsoncpp"' <<<"$constraints")
[ -n "$jsoncpp" ] || fail "no jsoncpp constraint"
while read -r release candidate wanted; do
  got=admits
  while read -r name op bound; do
    [ -n "$name" ] || continue
    satisfies "$candidate" "$op" "$bound" || got=refuses
  done <<<"$jsoncpp"
  [ "$got" = "$wanted" ] && pass "$release: $got jsoncpp $candidate" || fail "$release: $got jsoncpp $candidate"
done <<'RELEASES'
25.12 1.9.5-r1 admits
snapshot 1.9.8-r1 refuses
(next) 1.9.6-r1 refuses
(earlier) 1.9.4-r1 refuses
RELEASES

[ "$failures" -eq 0 ]
