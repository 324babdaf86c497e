#!/usr/bin/env bash
# Packs a built pk36.so as an OpenWrt package (.ipk), as the SDK's
# openwrt/pk36/Makefile would: the library stripped, in /usr/lib/kvx where
# the host looks for plug-ins, and a control file naming the version, the
# architecture and the packages it needs on the board.
#   scripts/make-ipk.sh LIBRARY STRIP OUT_DIR [ARCH]
# Writes OUT_DIR/pk36_<version>_<arch>.ipk (the version from
# openwrt/pk36/Makefile) and prints its path. The same input gives the same
# bytes: owners, times and order are fixed.
set -euo pipefail

usage="usage: $0 LIBRARY STRIP OUT_DIR [ARCH]"
lib=${1:?$usage}
strip=${2:?$usage}
out=${3:?$usage}
arch=${4:-mipsel_24kc}
makefile="$(cd "$(dirname "$0")/.." && pwd)/openwrt/pk36/Makefile"

field() { sed -n "s/^$1:=//p" "$makefile"; }
version="$(field PKG_VERSION)-$(field PKG_RELEASE)"
[ "$version" != "-" ] || { echo "make-ipk: no version in $makefile" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.ipk.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/usr/lib/kvx" "$work/control"
"$strip" --strip-all -o "$work/data/usr/lib/kvx/pk36.so" "$lib"
chmod 0644 "$work/data/usr/lib/kvx/pk36.so"

size=$(stat -c %s "$work/data/usr/lib/kvx/pk36.so")
cat >"$work/control/control" <<CONTROL
Package: pk36
Version: $version
Depends: libc, libstdcpp, jsoncpp
Source: openwrt/pk36
Section: libs
Architecture: $arch
Installed-Size: $size
Description: PK36 three-phase meter driver plug-in for the KVX controller
CONTROL

tarball() { # DIR OUTPUT
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - . | gzip -n -9 >"$2"
}
mkdir -p "$work/pkg"
tarball "$work/data" "$work/pkg/data.tar.gz"
tarball "$work/control" "$work/pkg/control.tar.gz"
echo "2.0" >"$work/pkg/debian-binary"
ipk="$out/pk36_${version}_${arch}.ipk"
# opkg reads the members in this order.
tar -C "$work/pkg" --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - \
  ./debian-binary ./data.tar.gz ./control.tar.gz | gzip -n -9 >"$ipk.tmp"
mv "$ipk.tmp" "$ipk"
echo "$ipk"
