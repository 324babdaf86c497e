#!/usr/bin/env bash
# pk36-poll's OpenWrt package as opkg takes it apart: an outer archive of
# debian-binary, control.tar.gz and data.tar.gz; a control file naming the
# package, the version of openwrt/pk36/Makefile, the board's architecture and
# a package on the board for every library the tool needs; and in data,
# /usr/bin/pk36-poll byte for byte the built tool, stripped.
#   check_ipk_poll.sh IPK TOOL STRIP READELF ARCH
set -uo pipefail

usage="usage: check_ipk_poll.sh IPK TOOL STRIP READELF ARCH"
ipk=${1:?$usage}
tool=${2:?$usage}
strip=${3:?$usage}
readelf=${4:?$usage}
arch=${5:?$usage}
top="$(cd "$(dirname "$0")/.." && pwd)"
makefile_value() {
  make -s -C "$top/openwrt/pk36" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "value-$1"
}

# The board's package of each library the tool may need.
declare -A package_of=(
  [libc.so]=libc [libgcc_s.so.1]=libgcc1 [libstdc++.so.6]=libstdcpp6
  [libjsoncpp.so.25]=jsoncpp [libmodbus.so.5]=libmodbus [libncursesw.so.6]=libncurses6
)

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
version="$(makefile_value PKG_VERSION)-r$(makefile_value PKG_RELEASE)"
expect() { # FIELD VALUE
  if [ "$(field "$1")" = "$2" ]; then pass "$1: $2"; else fail "$1 is '$(field "$1")', not '$2'"; fi
}
expect Package pk36-poll
expect Version "$version"
expect Architecture "$arch"
depends=" $(field Depends | tr -d ' ' | tr ',' ' ') "
for needed in pk36 terminfo; do
  case "$depends" in
    *" $needed "*) pass "Depends names $needed" ;;
    *) fail "Depends ($depends) lacks $needed" ;;
  esac
done

files=$(cd "$work/data" && find . -type f | sort | tr '\n' ' ')
[ "$files" = "./usr/bin/pk36-poll " ] && pass "data holds ./usr/bin/pk36-poll" || fail "data holds '$files'"
[ -x "$work/data/usr/bin/pk36-poll" ] && pass "the tool is executable" || fail "the tool is not executable"
"$strip" --strip-all -o "$work/shipped" "$tool"
if cmp -s "$work/shipped" "$work/data/usr/bin/pk36-poll"; then
  pass "its tool is the built one, stripped, byte for byte ($(stat -c %s "$work/shipped") bytes)"
else
  fail "its tool differs from $tool stripped"
fi
installed=$(field Installed-Size)
# As OpenWrt's ipkg-build takes it: the size of data.tar.gz.
[ "$installed" = "$(stat -c %s "$work/outer/data.tar.gz")" ] && pass "Installed-Size $installed" ||
  fail "Installed-Size '$installed' is not the size of data.tar.gz"

# Every library the loader will look for comes with a package named in Depends
# (libgcc1 comes with libstdcpp6).
for lib in $("$readelf" -d "$tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  package=${package_of[$lib]:-}
  if [ -z "$package" ]; then
    fail "needs $lib, which no known board package holds"
  elif [ "$package" = libgcc1 ] || [[ "$depends" == *" $package "* ]]; then
    pass "needs $lib: $package"
  else
    fail "needs $lib, but Depends ($depends) lacks $package"
  fi
done

[ "$failures" -eq 0 ]
