#!/usr/bin/env bash
# Packs a built pk36.so as an OpenWrt package (.ipk), as an OpenWrt SDK
# builds it from openwrt/pk36/Makefile for opkg: the library stripped, in
# /usr/lib/kvx where the host looks for plug-ins, and a control file with the
# fields the SDK writes, taken from the Makefile itself (evaluated with the
# stand-in SDK rules of scripts/openwrt-sdk/).
#   scripts/make-ipk.sh LIBRARY STRIP OUT_DIR [ARCH]
# Writes OUT_DIR/pk36_<version>_<arch>.ipk and prints its path. The same
# input gives the same bytes: owners, times and order are fixed.
#
# The version is written PKG_VERSION-rPKG_RELEASE (1.0-r1), as the SDKs of
# OpenWrt 24.10 and later write it; 23.05's SDK writes 1.0-1. opkg takes
# either, and an -r version sorts after the plain one of the same release.
set -euo pipefail

usage="usage: $0 LIBRARY STRIP OUT_DIR [ARCH]"
lib=${1:?$usage}
strip=${2:?$usage}
out=${3:?$usage}
arch=${4:-mipsel_24kc}
top="$(cd "$(dirname "$0")/.." && pwd)"

# A value of openwrt/NAME/Makefile as the SDK evaluates it for opkg.
# sdk_value PACKAGE VAR, sdk_field PACKAGE FIELD (of Package/PACKAGE).
sdk_make() { make -s -C "$top/openwrt/$1" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "${@:2}"; }
sdk_value() { sdk_make "$1" "value-$2"; }
sdk_field() { sdk_make "$1" "package-$1" | sed -n "s/^$2=//p"; }

# ABI versions the SDK appends to the names of the feed's packages that
# have one (the feed's jsoncpp has none).
abi_name() {
  case $1 in
    libstdcpp) echo libstdcpp6 ;;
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

# build_ipk PACKAGE ARCH OUT_DIR: packs the tree in $work/data as PACKAGE
# and prints the path of the .ipk.
build_ipk() {
  local package=$1 arch=$2 out=$3
  local version license maintainer
  version="$(sdk_value "$package" PKG_VERSION)-r$(sdk_value "$package" PKG_RELEASE)"
  [ "$version" != "-r" ] || { echo "make-ipk: no version in openwrt/$package/Makefile" >&2; exit 1; }
  license=$(sdk_value "$package" PKG_LICENSE)
  maintainer=$(sdk_value "$package" PKG_MAINTAINER)

  rm -rf "$work/control" "$work/pkg"
  mkdir -p "$work/control" "$work/pkg"
  tarball "$work/data" "$work/pkg/data.tar.gz"
  # Installed-Size as OpenWrt's ipkg-build takes it: the size of data.tar.gz.
  cat >"$work/control/control" <<CONTROL
Package: $package
Version: $version
Depends: $(depends "$package")
Source: openwrt/$package
SourceName: $package
License: $license
Section: $(sdk_field "$package" SECTION)
Maintainer: $maintainer
Architecture: $arch
Installed-Size: $(stat -c %s "$work/pkg/data.tar.gz")
Description: $(sdk_field "$package" TITLE)
CONTROL
  tarball "$work/control" "$work/pkg/control.tar.gz"
  echo "2.0" >"$work/pkg/debian-binary"
  local ipk="$out/${package}_${version}_${arch}.ipk"
  # opkg reads the members in this order.
  tar -C "$work/pkg" --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 -cf - \
    ./debian-binary ./data.tar.gz ./control.tar.gz | gzip -n -9 >"$ipk.tmp"
  mv "$ipk.tmp" "$ipk"
  echo "$ipk"
}

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.ipk.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/usr/lib/kvx"
"$strip" --strip-all -o "$work/data/usr/lib/kvx/pk36.so" "$lib"
chmod 0644 "$work/data/usr/lib/kvx/pk36.so"
build_ipk pk36 "$arch" "$out"
