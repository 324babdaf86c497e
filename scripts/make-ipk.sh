#!/usr/bin/env bash
# Packs a board build as an OpenWrt package (.ipk), as an OpenWrt SDK builds
# it from openwrt/pk36/Makefile for opkg: the file stripped, where the
# package installs it, and a control file with the fields the SDK writes,
# taken from the Makefile itself (evaluated with the stand-in SDK rules of
# scripts/openwrt-sdk/).
#   scripts/make-ipk.sh PACKAGE FILE STRIP OUT_DIR [ARCH]
#     pk36       FILE is pk36.so, installed as /usr/lib/kvx/pk36.so, where
#                the host looks for plug-ins
#     pk36-poll  FILE is the tool, installed as /usr/bin/pk36-poll
# Writes OUT_DIR/<package>_<version>_<arch>.ipk and prints its path. The same
# input gives the same bytes: owners, times and order are fixed.
#
# The version is written PKG_VERSION-rPKG_RELEASE (1.0-r1), as the SDKs of
# OpenWrt 24.10 and later write it; 23.05's SDK writes 1.0-1. opkg takes
# either, and an -r version sorts after the plain one of the same release.
set -euo pipefail

usage="usage: $0 PACKAGE FILE STRIP OUT_DIR [ARCH]"
package=${1:?$usage}
file=${2:?$usage}
strip=${3:?$usage}
out=${4:?$usage}
arch=${5:-mipsel_24kc}
top="$(cd "$(dirname "$0")/.." && pwd)"

case $package in
  pk36) installed=usr/lib/kvx/pk36.so mode=0644 ;;
  pk36-poll) installed=usr/bin/pk36-poll mode=0755 ;;
  *) echo "make-ipk: unknown package '$package'" >&2; exit 2 ;;
esac

# A value of openwrt/pk36/Makefile as the SDK evaluates it for opkg.
# sdk_value VAR, sdk_field PACKAGE FIELD (of Package/PACKAGE).
sdk_make() { make -s -C "$top/openwrt/pk36" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "$@"; }
sdk_value() { sdk_make "value-$1"; }
sdk_field() { sdk_make "package-$1" | sed -n "s/^$2=//p"; }

# ABI versions the SDK appends to the names of the feed's packages that
# have one (the feed's jsoncpp has none).
abi_name() {
  case $1 in
    libstdcpp) echo libstdcpp6 ;;
    libncurses) echo libncurses6 ;;
    *) echo "$1" ;;
  esac
}

# The Depends line as the SDK writes it: the version bounds of
# EXTRA_DEPENDS, then libc, then DEPENDS without their '+'.
depends() { # PACKAGE
  local names=(libc) dep
  for dep in $(sdk_field "$1" DEPENDS); do
    names+=("$(abi_name "${dep#+}")")
  done
  local extra joined
  extra=$(sdk_field "$1" EXTRA_DEPENDS)
  joined=$(printf ', %s' "${names[@]}")
  echo "${extra:+$extra, }${joined:2}"
}

tarball() { # DIR OUTPUT
  tar -C "$1" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - . |
    gzip -n -9 >"$2"
}

version="$(sdk_value PKG_VERSION)-r$(sdk_value PKG_RELEASE)"
[ "$version" != "-r" ] || { echo "make-ipk: no version in openwrt/pk36/Makefile" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.ipk.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/$(dirname "$installed")" "$work/control" "$work/pkg"
"$strip" --strip-all -o "$work/data/$installed" "$file"
chmod "$mode" "$work/data/$installed"

tarball "$work/data" "$work/pkg/data.tar.gz"
# Installed-Size as OpenWrt's ipkg-build takes it: the size of data.tar.gz.
cat >"$work/control/control" <<CONTROL
Package: $package
Version: $version
Depends: $(depends "$package")
Source: openwrt/pk36
SourceName: $package
License: $(sdk_value PKG_LICENSE)
Section: $(sdk_field "$package" SECTION)
Maintainer: $(sdk_value PKG_MAINTAINER)
Architecture: $arch
Installed-Size: $(stat -c %s "$work/pkg/data.tar.gz")
Description: $(sdk_field "$package" TITLE)
CONTROL
tarball "$work/control" "$work/pkg/control.tar.gz"
echo "2.0" >"$work/pkg/debian-binary"
ipk="$out/${package}_${version}_${arch}.ipk"
# opkg reads the members in this order.
tar -C "$work/pkg" --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - \
  ./debian-binary ./data.tar.gz ./control.tar.gz | gzip -n -9 >"$ipk.tmp"
mv "$ipk.tmp" "$ipk"
echo "$ipk"
