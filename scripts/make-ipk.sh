#!/usr/bin/env bash
# Packs a board build as an OpenWrt package (.ipk), as an OpenWrt SDK makes
# it from openwrt/pk36/Makefile for opkg: the file stripped as the SDK
# strips on musl targets (sstrip -z, scripts/sstrip.py), where the package
# installs it, the SDK's postinst and prerm, and a control file with the
# fields, in the order, the SDK writes them, taken from the Makefile itself
# (evaluated with the stand-in SDK rules of scripts/openwrt-sdk/).
#   scripts/make-ipk.sh [--release 23.05|24.10] PACKAGE FILE OUT_DIR [ARCH]
#     pk36       FILE is pk36.so, installed as /usr/lib/kvx/pk36.so, where
#                the host looks for plug-ins
#     pk36-poll  FILE is the tool, installed as /usr/bin/pk36-poll
# Writes OUT_DIR/<package>_<version>_<arch>.ipk and prints its path. The same
# input gives the same bytes: owners, order and times are fixed (the times
# are SourceDateEpoch's).
#
# --release picks the form of the release's scripts/ipkg-build and package
# rules (default 24.10, the form of every later opkg release):
#   23.05  Version 1.0-1, Installed-Size the size of data.tar.gz,
#          SourceName the binary package's name
#   24.10  Version 1.0-r1, Installed-Size the unpacked size of data.tar.gz,
#          SourceName the source package's name (pk36)
# opkg on 23.05 and 24.10 installs either; 1.0-r1 sorts after 1.0-1.
#
# What an SDK writes that this cannot know: Source is the feed path of the
# package, here "feeds/pk36/pk36", a feed named pk36 (a src-link feed writes
# the absolute path of openwrt/pk36 instead); SourceDateEpoch is taken as the
# SDK takes it, from openwrt/pk36's version.date, its last git commit, or the
# Makefile's time (SOURCE_DATE_EPOCH, when set, comes first).
set -euo pipefail

release=24.10
if [ "${1:-}" = --release ]; then
  release=${2:?--release needs 23.05 or 24.10}
  shift 2
fi
usage="usage: $0 [--release 23.05|24.10] PACKAGE FILE OUT_DIR [ARCH]"
package=${1:?$usage}
file=${2:?$usage}
out=${3:?$usage}
arch=${4:-mipsel_24kc}
top="$(cd "$(dirname "$0")/.." && pwd)"
feed="$top/openwrt/pk36"

case $package in
  pk36) installed=usr/lib/kvx/pk36.so mode=0644 ;;
  pk36-poll) installed=usr/bin/pk36-poll mode=0755 ;;
  *) echo "make-ipk: unknown package '$package'" >&2; exit 2 ;;
esac
case $release in
  23.05 | 24.10) ;;
  *) echo "make-ipk: release '$release' is not 23.05 or 24.10" >&2; exit 2 ;;
esac

# A value of openwrt/pk36/Makefile as the SDK evaluates it for opkg, with
# the package being packed selected.
sdk_make() {
  make -s -C "$feed" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" \
    "CONFIG_PACKAGE_$package=y" "$@"
}
sdk_value() { sdk_make "value-$1"; }
sdk_field() { sdk_make "package-$package" | sed -n "s/^$1=//p"; }

source_date_epoch() {
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    echo "$SOURCE_DATE_EPOCH"
  elif [ -s "$feed/version.date" ]; then
    cat "$feed/version.date"
  elif epoch=$(git -C "$feed" log -1 --no-show-signature --format=format:%ct -- . 2>/dev/null) &&
    [ -n "$epoch" ]; then
    echo "$epoch"
  else
    stat -c %Y "$feed/Makefile"
  fi
}

# ipkg-build's archives: GNU tar by name, numeric owner root, one time, gzip -n.
tarball() { # DIR OUTPUT MEMBER...
  local dir=$1 output=$2
  shift 2
  tar -C "$dir" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    -cf - "$@" | gzip -n >"$output"
}

if [ "$release" = 23.05 ]; then
  version="$(sdk_value PKG_VERSION)-$(sdk_value PKG_RELEASE)"
  source_name=$package
else
  version="$(sdk_value PKG_VERSION)-r$(sdk_value PKG_RELEASE)"
  source_name=$(sdk_value PKG_NAME)
fi
[[ "$version" =~ ^[0-9] ]] || { echo "make-ipk: no version in openwrt/pk36/Makefile" >&2; exit 1; }
epoch=$(source_date_epoch)

mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.ipk.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/$(dirname "$installed")" "$work/control" "$work/pkg"
python3 "$top/scripts/sstrip.py" -z "$file" "$work/data/$installed"
chmod "$mode" "$work/data/$installed"
find "$work/data" "$work/control" -type d -exec chmod 0755 {} +

tarball "$work/data" "$work/pkg/data.tar.gz" .
if [ "$release" = 23.05 ]; then
  installed_size=$(stat -c %s "$work/pkg/data.tar.gz")
else
  installed_size=$(zcat "$work/pkg/data.tar.gz" | wc -c)
fi

# The SDK's control file: its fields, then the long description, each line
# led by one space.
{
  cat <<CONTROL
Package: $package
Version: $version
Depends: $(sdk_make "depends-$package")
Source: feeds/pk36/pk36
SourceName: $source_name
License: $(sdk_value PKG_LICENSE)
Section: $(sdk_field SECTION)
SourceDateEpoch: $epoch
Maintainer: $(sdk_value PKG_MAINTAINER)
Architecture: $arch
Installed-Size: $installed_size
CONTROL
  printf 'Description: '
  sdk_make "description-$package" | sed -e 's,^[[:space:]]*, ,'
} >"$work/control/control"
# The SDK's scripts: OpenWrt's default_postinst and default_prerm (which run
# the package's init scripts and uci-defaults, none here).
cat >"$work/control/postinst" <<'SCRIPT'
#!/bin/sh
[ "${IPKG_NO_SCRIPT}" = "1" ] && exit 0
[ -s ${IPKG_INSTROOT}/lib/functions.sh ] || exit 0
. ${IPKG_INSTROOT}/lib/functions.sh
default_postinst $0 $@
SCRIPT
cat >"$work/control/prerm" <<'SCRIPT'
#!/bin/sh
[ -s ${IPKG_INSTROOT}/lib/functions.sh ] || exit 0
. ${IPKG_INSTROOT}/lib/functions.sh
default_prerm $0 $@
SCRIPT
chmod 0644 "$work/control/control"
chmod 0755 "$work/control/postinst" "$work/control/prerm"
tarball "$work/control" "$work/pkg/control.tar.gz" .
echo "2.0" >"$work/pkg/debian-binary"
chmod 0644 "$work/pkg/"*
ipk="$out/${package}_${version}_${arch}.ipk"
# opkg reads the members in this order.
tarball "$work/pkg" "$ipk.tmp" ./debian-binary ./data.tar.gz ./control.tar.gz
mv "$ipk.tmp" "$ipk"
echo "$ipk"
