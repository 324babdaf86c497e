#!/usr/bin/env bash
# The OpenWrt package as opkg takes it apart: an outer archive of
# debian-binary, control.tar.gz and data.tar.gz; a control file naming the
# package, the version of openwrt/pk36/Makefile (written 1.0-r1), the
# board's architecture, the dependencies as the SDK writes them, with a
# jsoncpp bound that admits the releases whose jsoncpp is libjsoncpp.so.25
# and refuses the others, and Installed-Size as OpenWrt's ipkg-build takes it
# (the size of data.tar.gz); and in data, /usr/lib/kvx/pk36.so byte for byte
# the shipped library (the built one, stripped).
#   check_ipk.sh IPK LIBRARY STRIP ARCH
set -uo pipefail

usage="usage: check_ipk.sh IPK LIBRARY STRIP ARCH"
ipk=${1:?$usage}
lib=${2:?$usage}
strip=${3:?$usage}
arch=${4:?$usage}
top="$(cd "$(dirname "$0")/.." && pwd)"
makefile_value() {
  make -s -C "$top/openwrt/pk36" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "value-$1"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/outer" "$work/control" "$work/data"
tar -C "$work/outer" -xzf "$ipk" || { echo "FAIL: $ipk is not a gzip'd tar"; exit 1; }
members=$(tar -tzf "$ipk" | sed 's|^\./||' | tr '\n' ' ')
[ "$members" = "debian-binary data.tar.gz control.tar.gz " ] && pass "members: $members" ||
  fail "members are '$members'"
[ "$(cat "$work/outer/debian-binary" 2>/dev/null)" = "2.0" ] && pass "debian-binary 2.0" || fail "debian-binary is not 2.0"
tar -C "$work/control" -xzf "$work/outer/control.tar.gz" || fail "control.tar.gz does not unpack"
tar -C "$work/data" -xzf "$work/outer/data.tar.gz" || fail "data.tar.gz does not unpack"

control="$work/control/control"
field() { sed -n "s/^$1: //p" "$control" 2>/dev/null; }
expect() { # FIELD VALUE
  if [ "$(field "$1")" = "$2" ]; then pass "$1: $2"; else fail "$1 is '$(field "$1")', not '$2'"; fi
}
expect Package pk36
expect Version "$(makefile_value PKG_VERSION)-r$(makefile_value PKG_RELEASE)"
expect Architecture "$arch"
expect License "$(makefile_value PKG_LICENSE)"
expect Maintainer "$(makefile_value PKG_MAINTAINER)"
expect Depends "jsoncpp (>=1.9.5), jsoncpp (<<1.9.6), libc, libstdcpp6, jsoncpp"
expect Installed-Size "$(stat -c %s "$work/outer/data.tar.gz")"

# jsoncpp as each release's feed has it, against the version bounds of
# Depends (opkg orders versions as dpkg does): 21.02 has libjsoncpp.so.24,
# snapshots .so.27, the others .so.25.
bounds=$(field Depends | tr ',' '\n' | sed -n 's/^ *jsoncpp (\(<<\|<=\|=\|>=\|>>\) *\([^)]*\))$/\1 \2/p')
[ -n "$bounds" ] || fail "Depends sets no jsoncpp version bound"
admits() { # VERSION
  local op bound
  while read -r op bound; do
    case $op in '<<') op=lt ;; '<=') op=le ;; '=') op=eq ;; '>=') op=ge ;; '>>') op=gt ;; esac
    dpkg --compare-versions "$1" "$op" "$bound" || return 1
  done <<<"$bounds"
}
while read -r release version wanted; do
  if admits "$version"; then got=admits; else got=refuses; fi
  [ "$got" = "$wanted" ] && pass "$release: $got jsoncpp $version" || fail "$release: $got jsoncpp $version"
done <<'RELEASES'
21.02 1.9.4-1 refuses
23.05 1.9.5-1 admits
24.10 1.9.5-r1 admits
snapshot 1.9.8-r1 refuses
RELEASES

files=$(cd "$work/data" && find . -type f | sort | tr '\n' ' ')
[ "$files" = "./usr/lib/kvx/pk36.so " ] && pass "data holds ./usr/lib/kvx/pk36.so" || fail "data holds '$files'"
"$strip" --strip-all -o "$work/shipped.so" "$lib"
if cmp -s "$work/shipped.so" "$work/data/usr/lib/kvx/pk36.so"; then
  pass "its library is the shipped one, byte for byte ($(stat -c %s "$work/shipped.so") bytes)"
else
  fail "its library differs from $lib stripped"
fi
[ "$failures" -eq 0 ]
