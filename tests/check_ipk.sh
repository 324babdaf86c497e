#!/usr/bin/env bash
# The OpenWrt package as opkg takes it apart: an outer archive of
# debian-binary, control.tar.gz and data.tar.gz; a control file naming the
# package, the version of openwrt/pk36/Makefile, the board's architecture and
# the packages the library needs; and in data, /usr/lib/kvx/pk36.so byte for
# byte the shipped library (the built one, stripped).
#   check_ipk.sh IPK LIBRARY STRIP ARCH
set -uo pipefail

usage="usage: check_ipk.sh IPK LIBRARY STRIP ARCH"
ipk=${1:?$usage}
lib=${2:?$usage}
strip=${3:?$usage}
arch=${4:?$usage}
makefile="$(cd "$(dirname "$0")/.." && pwd)/openwrt/pk36/Makefile"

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
version="$(sed -n 's/^PKG_VERSION:=//p' "$makefile")-$(sed -n 's/^PKG_RELEASE:=//p' "$makefile")"
expect() { # FIELD VALUE
  if [ "$(field "$1")" = "$2" ]; then pass "$1: $2"; else fail "$1 is '$(field "$1")', not '$2'"; fi
}
expect Package pk36
expect Version "$version"
expect Architecture "$arch"
depends=$(field Depends | tr -d ' ' | tr ',' '\n' | sort | tr '\n' ' ')
[ "$depends" = "jsoncpp libc libstdcpp " ] && pass "Depends: $depends" || fail "Depends are '$depends'"

files=$(cd "$work/data" && find . -type f | sort | tr '\n' ' ')
[ "$files" = "./usr/lib/kvx/pk36.so " ] && pass "data holds ./usr/lib/kvx/pk36.so" || fail "data holds '$files'"
"$strip" --strip-all -o "$work/shipped.so" "$lib"
if cmp -s "$work/shipped.so" "$work/data/usr/lib/kvx/pk36.so"; then
  pass "its library is the shipped one, byte for byte ($(stat -c %s "$work/shipped.so") bytes)"
else
  fail "its library differs from $lib stripped"
fi
installed=$(field Installed-Size)
[ "$installed" = "$(stat -c %s "$work/shipped.so")" ] && pass "Installed-Size $installed" ||
  fail "Installed-Size '$installed' is not the library's size"

[ "$failures" -eq 0 ]
