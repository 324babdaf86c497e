#!/usr/bin/env bash
# Packs a board build of pk36-poll as an OpenWrt package (.ipk), as the SDK's
# openwrt/pk36/Makefile would: the tool stripped, in /usr/bin, and a control
# file naming the version (the pk36 package's), the architecture and the
# packages it needs on the board, as the SDK names them (ABI suffixes included).
#   scripts/make-ipk-poll.sh TOOL STRIP OUT_DIR [ARCH]
# Writes OUT_DIR/pk36-poll_<version>_<arch>.ipk and prints its path. The same
# input gives the same bytes: owners, times and order are fixed.
set -euo pipefail

usage="usage: $0 TOOL STRIP OUT_DIR [ARCH]"
tool=${1:?$usage}
strip=${2:?$usage}
out=${3:?$usage}
arch=${4:-mipsel_24kc}
makefile="$(cd "$(dirname "$0")/.." && pwd)/openwrt/pk36/Makefile"

field() { sed -n "s/^$1:=//p" "$makefile"; }
version="$(field PKG_VERSION)-$(field PKG_RELEASE)"
[ "$version" != "-" ] || { echo "make-ipk-poll: no version in $makefile" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.ipk-poll.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/usr/bin" "$work/control"
"$strip" --strip-all -o "$work/data/usr/bin/pk36-poll" "$tool"
chmod 0755 "$work/data/usr/bin/pk36-poll"

size=$(stat -c %s "$work/data/usr/bin/pk36-poll")
cat >"$work/control/control" <<CONTROL
Package: pk36-poll
Version: $version
Depends: libc, pk36, libstdcpp6, jsoncpp, libmodbus, libncurses6, terminfo
Source: openwrt/pk36
Section: utils
Architecture: $arch
Installed-Size: $size
Description: Bench and commissioning tool for PK36 meters: polls them through pk36.so
CONTROL

tarball() { # DIR OUTPUT
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - . | gzip -n -9 >"$2"
}
mkdir -p "$work/pkg"
tarball "$work/data" "$work/pkg/data.tar.gz"
tarball "$work/control" "$work/pkg/control.tar.gz"
echo "2.0" >"$work/pkg/debian-binary"
ipk="$out/pk36-poll_${version}_${arch}.ipk"
# opkg reads the members in this order.
tar -C "$work/pkg" --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - \
  ./debian-binary ./data.tar.gz ./control.tar.gz | gzip -n -9 >"$ipk.tmp"
mv "$ipk.tmp" "$ipk"
echo "$ipk"
