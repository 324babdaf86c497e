#!/usr/bin/env bash
# An OpenWrt package of the board build as opkg takes it apart: an outer
# archive of debian-binary, control.tar.gz and data.tar.gz; a control file
# naming the package, the version of openwrt/pk36/Makefile (written 1.0-r1),
# the board's architecture, the licence and maintainer, Installed-Size as
# OpenWrt's ipkg-build takes it (the size of data.tar.gz), and in Depends a
# board package for every library the file needs; in data, the one file the
# package installs, byte for byte the built one, stripped.
#   pk36       /usr/lib/kvx/pk36.so; Depends as the SDK writes it, with a
#              jsoncpp bound that admits the releases whose jsoncpp is
#              libjsoncpp.so.25 and refuses the others
#   pk36-poll  /usr/bin/pk36-poll, executable; Depends names pk36 and terminfo
#   check_ipk.sh PACKAGE IPK FILE STRIP READELF ARCH
set -uo pipefail

usage="usage: check_ipk.sh PACKAGE IPK FILE STRIP READELF ARCH"
package=${1:?$usage}
ipk=${2:?$usage}
file=${3:?$usage}
strip=${4:?$usage}
readelf=${5:?$usage}
arch=${6:?$usage}
top="$(cd "$(dirname "$0")/.." && pwd)"
makefile_value() {
  make -s -C "$top/openwrt/pk36" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "value-$1"
}
case $package in
  pk36) installed=usr/lib/kvx/pk36.so ;;
  pk36-poll) installed=usr/bin/pk36-poll ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

# The board's package of each library a file may need.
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
expect() { # FIELD VALUE
  if [ "$(field "$1")" = "$2" ]; then pass "$1: $2"; else fail "$1 is '$(field "$1")', not '$2'"; fi
}
expect Package "$package"
expect Version "$(makefile_value PKG_VERSION)-r$(makefile_value PKG_RELEASE)"
expect Architecture "$arch"
expect License "$(makefile_value PKG_LICENSE)"
expect Maintainer "$(makefile_value PKG_MAINTAINER)"
expect Installed-Size "$(stat -c %s "$work/outer/data.tar.gz")"
depends=" $(field Depends | sed 's/([^)]*)//g' | tr -d ' ' | tr ',' ' ') "

if [ "$package" = pk36 ]; then
  expect Depends "jsoncpp (>=1.9.5), jsoncpp (<<1.9.6), libc, libstdcpp6, jsoncpp"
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
else
  for needed in pk36 terminfo; do
    case "$depends" in
      *" $needed "*) pass "Depends names $needed" ;;
      *) fail "Depends ($depends) lacks $needed" ;;
    esac
  done
  [ -x "$work/data/$installed" ] && pass "the tool is executable" || fail "the tool is not executable"
fi

files=$(cd "$work/data" && find . -type f | sort | tr '\n' ' ')
[ "$files" = "./$installed " ] && pass "data holds ./$installed" || fail "data holds '$files'"
"$strip" --strip-all -o "$work/shipped" "$file"
if cmp -s "$work/shipped" "$work/data/$installed"; then
  pass "its file is the built one, stripped, byte for byte ($(stat -c %s "$work/shipped") bytes)"
else
  fail "its file differs from $file stripped"
fi

# Every library the loader will look for comes with a package named in
# Depends (libgcc1 comes with libstdcpp6).
for lib in $("$readelf" -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner=${package_of[$lib]:-}
  if [ -z "$owner" ]; then
    fail "needs $lib, which no known board package holds"
  elif [ "$owner" = libgcc1 ] || [[ "$depends" == *" $owner "* ]]; then
    pass "needs $lib: $owner"
  else
    fail "needs $lib, but Depends ($depends) lacks $owner"
  fi
done

[ "$failures" -eq 0 ]
