#!/usr/bin/env bash
# An OpenWrt package of the board build as opkg takes it apart, made by this
# project (scripts/make-ipk.sh) or by an OpenWrt SDK from openwrt/pk36/Makefile:
# an outer archive of debian-binary, data.tar.gz and control.tar.gz, the
# SDK's postinst and prerm, a control file as the release's rules write it,
# and in data the one file the package installs, byte for byte the built one
# stripped as an SDK strips it.
#   pk36       /usr/lib/kvx/pk36.so; Depends as the SDK writes it, with a
#              jsoncpp bound that admits the releases whose jsoncpp is
#              libjsoncpp.so.25 and refuses the others
#   pk36-poll  /usr/bin/pk36-poll, executable; Depends names pk36 and terminfo
# Each release's form is accepted, told by its Version, and named:
#   23.05  Version 1.0-1, Installed-Size the size of data.tar.gz, SourceName
#          the binary package's name
#   24.10  Version 1.0-r1 (and every later opkg release), Installed-Size the
#          unpacked size, SourceName pk36
#   check_ipk.sh PACKAGE IPK FILE STRIP READELF ARCH
# FILE is the library or tool as built (before stripping).
set -uo pipefail
export TZ=UTC0

usage="usage: check_ipk.sh PACKAGE IPK FILE STRIP READELF ARCH"
package=${1:?$usage}
ipk=${2:?$usage}
file=${3:?$usage}
strip=${4:?$usage}
readelf=${5:?$usage}
arch=${6:?$usage}
top="$(cd "$(dirname "$0")/.." && pwd)"
sdk_make() {
  make -s -C "$top/openwrt/pk36" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "$@"
}
makefile_value() { sdk_make "value-$1"; }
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

# The release's form, told by the version.
version=$(makefile_value PKG_VERSION) release=$(makefile_value PKG_RELEASE)
case $(field Version) in
  "$version-$release")
    form=23.05 source_name=$package
    size=$(stat -c %s "$work/outer/data.tar.gz") size_is="the size of data.tar.gz" ;;
  *)
    form=24.10 source_name=$(makefile_value PKG_NAME)
    size=$(zcat "$work/outer/data.tar.gz" | wc -c) size_is="data.tar.gz unpacked" ;;
esac
pass "form: $form's rules (Version $(field Version), Installed-Size $size_is, SourceName $source_name)"
if [ "$form" = 23.05 ]; then expect Version "$version-$release"; else expect Version "$version-r$release"; fi
expect Installed-Size "$size"
expect SourceName "$source_name"
expect Package "$package"
expect Architecture "$arch"
expect License "$(makefile_value PKG_LICENSE)"
expect Maintainer "$(makefile_value PKG_MAINTAINER)"
expect Section "$(sdk_make "package-$package" | sed -n 's/^SECTION=//p')"
# The feed's path: feeds/<feed>/pk36, or where a src-link feed points.
if [[ "$(field Source)" =~ ^(feeds/[^/]+|/.+)/pk36$ ]]; then pass "Source: $(field Source)"; else
  fail "Source '$(field Source)' is no feed path of pk36"; fi
# The long description, each line led by one space.
description=$(sed -n '/^Description:/,$p' "$control" | sed '1s/^Description: //')
wanted=$(sdk_make "description-$package" | sed -e 's,^[[:space:]]*, ,')
[ "$description" = "$wanted" ] && pass "Description: the Makefile's long description" ||
  fail "Description is '$description', not the Makefile's long description"
# SourceDateEpoch, the time ipkg-build gives every member.
epoch=$(field SourceDateEpoch)
if [[ "$epoch" =~ ^[0-9]+$ ]]; then
  times=$( (tar -tvzf "$ipk" --full-time; tar -tvzf "$work/outer/data.tar.gz" --full-time
    tar -tvzf "$work/outer/control.tar.gz" --full-time) | awk '{ print $4 " " $5 }' | sort -u)
  [ "$times" = "$(date -d "@$epoch" '+%F %T')" ] && pass "SourceDateEpoch: $epoch, the time of every member" ||
    fail "members' times ($(echo $times)) are not SourceDateEpoch $epoch"
else
  fail "SourceDateEpoch is '$epoch'"
fi
# The SDK's maintainer scripts, which run OpenWrt's defaults.
for script in postinst:default_postinst prerm:default_prerm; do
  name=${script%%:*}
  if [ -x "$work/control/$name" ] && grep -qx ". \${IPKG_INSTROOT}/lib/functions.sh" "$work/control/$name" &&
    grep -qx "${script#*:} \$0 \$@" "$work/control/$name"; then
    pass "$name runs ${script#*:}"
  else
    fail "control.tar.gz has no $name running ${script#*:}"
  fi
done
echo "ok:   compared: Package Version Depends Source(form) SourceName License Section SourceDateEpoch" \
  "Maintainer Architecture Installed-Size Description postinst prerm; not written by either: Conflicts" \
  "Provides Alternatives LicenseFiles Require-User URL ABIVersion CPE-ID"
extra=$(sed -n 's/^\([A-Za-z-]*\):.*/\1/p' "$control" | grep -vxE 'Package|Version|Depends|Source|SourceName|License|Section|SourceDateEpoch|Maintainer|Architecture|Installed-Size|Description')
[ -z "$extra" ] || fail "fields not compared: $(echo $extra)"
depends=" $(field Depends | sed 's/([^)]*)//g' | tr -d ' ' | tr ',' ' ') "

if [ "$package" = pk36 ]; then
  expect Depends "jsoncpp (>=1.9.5), jsoncpp (<<1.9.6), libc, libstdcpp6, jsoncpp"
  # jsoncpp as each release's feed has it, against the version bounds of
  # Depends (opkg orders versions as dpkg does, and reads "(>= 1.9.5)" as
  # "(>=1.9.5)"): 21.02 has libjsoncpp.so.24, snapshots .so.27, the others
  # .so.25.
  bounds=$(field Depends | tr ',' '\n' | sed -n 's/^ *jsoncpp *(\(<<\|<=\|=\|>=\|>>\) *\([^)]*\))$/\1 \2/p')
  [ -n "$bounds" ] || fail "Depends sets no jsoncpp version bound"
  admits() { # VERSION
    local op bound
    while read -r op bound; do
      case $op in '<<') op=lt ;; '<=') op=le ;; '=') op=eq ;; '>=') op=ge ;; '>>') op=gt ;; esac
      dpkg --compare-versions "$1" "$op" "$bound" || return 1
    done <<<"$bounds"
  }
  while read -r feed candidate wanted; do
    if admits "$candidate"; then got=admits; else got=refuses; fi
    [ "$got" = "$wanted" ] && pass "$feed: $got jsoncpp $candidate" || fail "$feed: $got jsoncpp $candidate"
  done <<'RELEASES'
21.02 1.9.4-1 refuses
23.05 1.9.5-1 admits
24.10 1.9.5-r1 admits
(a) 1.9.5-r2 admits
(next) 1.9.6-r1 refuses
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
# Stripped as the SDK strips on musl targets (sstrip -z, CONFIG_USE_SSTRIP),
# or with the cross strip where that is off.
python3 "$top/scripts/sstrip.py" -z "$file" "$work/sstripped"
"$strip" --strip-all -o "$work/stripped" "$file"
if cmp -s "$work/sstripped" "$work/data/$installed"; then
  pass "its file is the built one as sstrip -z strips it, byte for byte ($(stat -c %s "$work/sstripped") bytes)"
elif cmp -s "$work/stripped" "$work/data/$installed"; then
  pass "its file is the built one as strip --strip-all strips it, byte for byte ($(stat -c %s "$work/stripped") bytes)"
else
  fail "its file differs from $file stripped (sstrip -z or strip --strip-all)"
fi

# A search path in the file may name only the board's library folders, as
# the SDK's rstrip.sh leaves them: a folder of the build machine would be
# searched on the board first, an empty entry is the current folder.
paths=$("$readelf" -d "$work/data/$installed" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
bad=$(tr ':' '\n' <<<"$paths" | grep -vxE '/lib/[^/]+|/usr/lib/[^/]+|\$ORIGIN(/.*)?' | sed 's/^$/(empty)/')
if [ -z "$paths" ]; then pass "no RPATH or RUNPATH"; elif [ -z "$bad" ]; then pass "search path $paths: the board's"; else
  fail "its search path '$paths' names $(echo $bad)"; fi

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
