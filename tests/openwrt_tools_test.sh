#!/usr/bin/env bash
# The board build's packages against OpenWrt's real package tools and
# rules, where a developer has them (no Debian package holds any of them;
# docs/board.md, "Against the real OpenWrt tools"):
#   OPKG=path         an opkg-lede build: installs pk36 (and pk36-poll) into
#                     an offline root over the jsoncpp of each release
#   APK=path          an apk-tools 3 build: the same with .apk packages made
#                     from the Makefile's apk declarations (apk mkpkg)
#   OPENWRT_SDK=path  an OpenWrt tree or SDK (its rules.mk, include/,
#                     scripts/): what its rules make of openwrt/pk36/Makefile
# Each part runs when its variable is set and says it was skipped when not;
# with none set the test is reported skipped (exit 77).
#   openwrt_tools_test.sh WORK_DIR ARCH PK36_IPK [PK36_POLL_IPK]
set -uo pipefail

usage="usage: openwrt_tools_test.sh WORK_DIR ARCH PK36_IPK [PK36_POLL_IPK]"
work=${1:?$usage}
arch=${2:?$usage}
pk36_ipk=$(realpath "${3:?$usage}")
poll_ipk=${4:+$(realpath "$4")}
top="$(cd "$(dirname "$0")/.." && pwd)"
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")

failures=0 ran=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }
sdk_make() { make -s -C "$top/openwrt/pk36" TOPDIR="$top/scripts/openwrt-sdk" INCLUDE_DIR="$top/scripts/openwrt-sdk" "$@"; }

# jsoncpp of each release's feed (and two that no feed has), and whether the
# library loads with it (libjsoncpp.so.25).
jsoncpp_versions() {
  cat <<'VERSIONS'
21.02 1.9.4-1 no
23.05 1.9.5-1 yes
24.10 1.9.5-r1 yes
25.12 1.9.5-r2 yes
(next) 1.9.6-r1 no
snapshot 1.9.8-r1 no
VERSIONS
}
# What the tool's package needs beside pk36, jsoncpp and the C++ library.
poll_libraries="libmodbus libncurses6 terminfo"

# ---- opkg ----
# An .ipk holding nothing: a stand-in for a feed's package of that version.
fake_ipk() { # NAME VERSION DIR
  local d
  d=$(mktemp -d)
  mkdir -p "$d/control" "$d/data" "$d/outer"
  printf 'Package: %s\nVersion: %s\nArchitecture: %s\nInstalled-Size: 0\nDescription: stand-in\n' \
    "$1" "$2" "$arch" >"$d/control/control"
  tar -C "$d/control" -czf "$d/outer/control.tar.gz" .
  tar -C "$d/data" -czf "$d/outer/data.tar.gz" .
  echo 2.0 >"$d/outer/debian-binary"
  tar -C "$d/outer" -czf "$3/$1_$2_$arch.ipk" ./debian-binary ./data.tar.gz ./control.tar.gz
  rm -rf "$d"
}
# A feed index of DIR's packages, as opkg reads one.
ipk_index() { # DIR
  local f
  for f in "$1"/*.ipk; do
    tar -xzOf "$f" ./control.tar.gz | tar -xzO ./control | sed '/^Description:/,$d'
    printf 'Filename: %s\nSize: %s\nSHA256sum: %s\nDescription: stand-in\n\n' "$(basename "$f")" \
      "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"
  done | gzip -n >"$1/Packages.gz"
}
opkg_root() { # NAME [FEED]: a fresh root and its opkg command in $opkg
  local root="$work/opkg/$1"
  mkdir -p "$root/var/lock"
  printf 'dest root /\nlists_dir ext %s\narch all 1\narch %s 10\n' "$work/opkg/$1.lists" "$arch" >"$work/opkg/$1.conf"
  [ -z "${2:-}" ] || echo "src/gz feed file://$2" >>"$work/opkg/$1.conf"
  opkg=("$OPKG" -f "$work/opkg/$1.conf" -o "$root")
}
installed_version() { "${opkg[@]}" list-installed 2>/dev/null | sed -n "s/^$1 - //p"; }

if [ -n "${OPKG:-}" ]; then
  ran=1
  feed="$work/opkg/feed"
  mkdir -p "$feed"
  echo "opkg: $OPKG ($("$OPKG" --version 2>&1 | head -n 1))"
  fake_ipk libc 1.2.5-r4 "$feed"
  fake_ipk libstdcpp6 13.3.0-r1 "$feed"
  for lib in $poll_libraries; do fake_ipk "$lib" 1-r1 "$feed"; done
  while read -r release version loads; do
    fake_ipk jsoncpp "$version" "$feed"
    opkg_root "$version"
    "${opkg[@]}" install "$feed"/libc_*.ipk "$feed"/libstdcpp6_*.ipk "$feed/jsoncpp_${version}_$arch.ipk" \
      >"$work/opkg/$version.log" 2>&1 || fail "opkg: the stand-ins over jsoncpp $version do not install"
    if "${opkg[@]}" install "$pk36_ipk" >>"$work/opkg/$version.log" 2>&1; then got=yes; else got=no; fi
    if [ "$got" = "$loads" ]; then
      pass "opkg: $release's jsoncpp $version: pk36 $([ "$got" = yes ] && echo installs || echo is refused)"
    else
      fail "opkg: $release's jsoncpp $version: pk36 $([ "$got" = yes ] && echo installs || echo is refused)" \
        "($(grep -m1 -i 'error\|cannot' "$work/opkg/$version.log"))"
    fi
    if [ -n "$poll_ipk" ] && [ "$got" = yes ]; then
      for lib in $poll_libraries; do "${opkg[@]}" install "$feed/${lib}_1-r1_$arch.ipk" >/dev/null 2>&1; done
      "${opkg[@]}" install "$poll_ipk" >>"$work/opkg/$version.log" 2>&1 &&
        pass "opkg: $release's jsoncpp $version: pk36-poll installs" ||
        fail "opkg: $release's jsoncpp $version: pk36-poll is refused"
    fi
  done < <(jsoncpp_versions)
  [ -f "$work/opkg/1.9.5-r1/usr/lib/kvx/pk36.so" ] && pass "opkg: pk36.so is in /usr/lib/kvx" ||
    fail "opkg: no /usr/lib/kvx/pk36.so after installing"
  "${opkg[@]}" compare-versions 1.0-r1 '>>' 1.0-1 && pass "opkg: 1.0-r1 is newer than 1.0-1" ||
    fail "opkg: 1.0-r1 is not newer than 1.0-1"
  # 23.05's form of the same package, then the build's over it.
  file=$(mktemp -d "$work/file.XXXXXX")
  tar -xzOf "$pk36_ipk" ./data.tar.gz | tar -C "$file" -xz
  old_ipk=$(bash "$top/scripts/make-ipk.sh" --release 23.05 pk36 "$file/usr/lib/kvx/pk36.so" "$work/opkg/23.05-form" "$arch")
  opkg_root forms
  "${opkg[@]}" install "$feed"/libc_*.ipk "$feed"/libstdcpp6_*.ipk "$feed/jsoncpp_1.9.5-1_$arch.ipk" \
    "$old_ipk" >"$work/opkg/forms.log" 2>&1
  [ "$(installed_version pk36)" = 1.0-1 ] && pass "opkg: 23.05's form installs (1.0-1)" ||
    fail "opkg: 23.05's form does not install"
  "${opkg[@]}" install "$pk36_ipk" >>"$work/opkg/forms.log" 2>&1
  [ "$(installed_version pk36)" = 1.0-r1 ] && pass "opkg: the build's package upgrades it to 1.0-r1" ||
    fail "opkg: the build's package leaves pk36 at '$(installed_version pk36)'"

  # Once pk36 is in, opkg checks no reverse dependencies: a later jsoncpp
  # from a feed replaces 1.9.5 (docs/board.md). A hold keeps it from
  # 'opkg upgrade' only.
  later="$work/opkg/later"
  mkdir -p "$later"
  fake_ipk jsoncpp 1.9.8-r1 "$later"
  ipk_index "$later"
  opkg_root upgrade "$later"
  "${opkg[@]}" install "$feed"/libc_*.ipk "$feed"/libstdcpp6_*.ipk "$feed/jsoncpp_1.9.5-r1_$arch.ipk" \
    "$pk36_ipk" >"$work/opkg/upgrade.log" 2>&1
  "${opkg[@]}" update >>"$work/opkg/upgrade.log" 2>&1
  "${opkg[@]}" flag hold jsoncpp >>"$work/opkg/upgrade.log" 2>&1
  "${opkg[@]}" upgrade jsoncpp >>"$work/opkg/upgrade.log" 2>&1
  [ "$(installed_version jsoncpp)" = 1.9.5-r1 ] && pass "opkg: held, jsoncpp stays 1.9.5-r1 on 'opkg upgrade jsoncpp'" ||
    fail "opkg: held, 'opkg upgrade jsoncpp' took jsoncpp to $(installed_version jsoncpp)"
  "${opkg[@]}" install jsoncpp >>"$work/opkg/upgrade.log" 2>&1
  echo "note: opkg: held, 'opkg install jsoncpp' took jsoncpp to $(installed_version jsoncpp) under pk36"
  "${opkg[@]}" flag user jsoncpp >/dev/null 2>&1
else
  echo "skipped: opkg (set OPKG to an opkg-lede build to install the packages with it)"
fi

# ---- apk ----
if [ -n "${APK:-}" ]; then
  ran=1
  echo "apk: $APK ($("$APK" --version 2>&1 | head -n 1))"
  repo="$work/apk/packages"
  mkdir -p "$repo" "$work/apk/empty" "$work/apk/pk36"
  mkpkg() { # NAME VERSION DEPENDS FILES OUTPUT_DIR
    "$APK" mkpkg --info "name:$1" --info "version:$2" --info "arch:$arch" --info "description:stand-in" \
      ${3:+--info "depends:$3"} --files "$4" --output "$5/$1-$2.apk"
  }
  # pk36 as the 25.12 SDK packs it: the same file, the Makefile's apk
  # version and dependencies.
  tar -xzOf "$pk36_ipk" ./data.tar.gz | tar -C "$work/apk/pk36" -xz
  apk_version="$(sdk_make CONFIG_USE_APK=y value-PKG_VERSION)-r$(sdk_make CONFIG_USE_APK=y value-PKG_RELEASE)"
  apk_depends=$(sdk_make CONFIG_USE_APK=y CONFIG_PACKAGE_pk36=y depends-pk36)
  mkpkg pk36 "$apk_version" "$apk_depends" "$work/apk/pk36" "$repo" &&
    pass "apk: mkpkg takes pk36 $apk_version, depends '$apk_depends'" || fail "apk: mkpkg refuses pk36"
  mkpkg libc 1.2.5-r4 "" "$work/apk/empty" "$repo"
  mkpkg libstdcpp6 14.3.0-r1 "" "$work/apk/empty" "$repo"
  "$APK" mkpkg --info name:x --info version:1.0-1 --info "arch:$arch" --files "$work/apk/empty" \
    --output "$work/apk/x.apk" >/dev/null 2>&1 && fail "apk: takes version 1.0-1" ||
    pass "apk: refuses version 1.0-1 (23.05's form)"
  apk_root() { # NAME JSONCPP_VERSION...: a fresh root, a repository with those jsoncpp
    local index="$work/apk/$1" v
    mkdir -p "$index" "$work/apk/$1.root"
    cp "$repo"/*.apk "$index/"
    for v in "${@:2}"; do mkpkg jsoncpp "$v" "" "$work/apk/empty" "$index"; done
    "$APK" mkndx --allow-untrusted --output "$index/packages.adb" "$index"/*.apk >/dev/null
    apk=("$APK" --root "$work/apk/$1.root" --allow-untrusted --arch "$arch" --repositories-file /dev/null
      --repository "$index/packages.adb" --no-cache)
  }
  apk_installed() { "${apk[@]}" list --installed 2>/dev/null | sed -n "s/^$1-\([^ ]*\) .*/\1/p"; }
  case=0
  while read -r release version loads; do
    version=${version/%-1/-r1} # apk takes only -rN releases
    case=$((case + 1))
    apk_root "case$case" "$version"
    if "${apk[@]}" add --initdb --no-scripts pk36 >"$work/apk/case$case.log" 2>&1; then got=yes; else got=no; fi
    if [ "$got" = "$loads" ]; then
      pass "apk: $release's jsoncpp $version: pk36 $([ "$got" = yes ] && echo installs || echo is refused)"
    else
      fail "apk: $release's jsoncpp $version: pk36 $([ "$got" = yes ] && echo installs || echo is refused)"
    fi
  done < <(jsoncpp_versions)
  # The constraint is kept in the world: a later jsoncpp is refused.
  apk_root upgrade 1.9.5-r1 1.9.8-r1
  "${apk[@]}" add --initdb --no-scripts pk36 >"$work/apk/upgrade.log" 2>&1
  [ "$(apk_installed jsoncpp)" = 1.9.5-r1 ] && pass "apk: with 1.9.5-r1 and 1.9.8-r1 to choose, pk36 takes 1.9.5-r1" ||
    fail "apk: pk36 took jsoncpp '$(apk_installed jsoncpp)'"
  "${apk[@]}" upgrade --no-scripts >>"$work/apk/upgrade.log" 2>&1
  [ "$(apk_installed jsoncpp)" = 1.9.5-r1 ] && pass "apk: 'apk upgrade' keeps jsoncpp 1.9.5-r1" ||
    fail "apk: 'apk upgrade' took jsoncpp to '$(apk_installed jsoncpp)'"
  if "${apk[@]}" add --no-scripts jsoncpp=1.9.8-r1 >>"$work/apk/upgrade.log" 2>&1; then
    fail "apk: 'apk add jsoncpp=1.9.8-r1' replaced jsoncpp under pk36"
  else
    pass "apk: refuses 'apk add jsoncpp=1.9.8-r1' ($(grep -m1 'breaks:' "$work/apk/upgrade.log" | sed 's/^ *//'))"
  fi
else
  echo "skipped: apk (set APK to an apk-tools 3 build to install the packages with it)"
fi

# ---- the real rules ----
if [ -n "${OPENWRT_SDK:-}" ]; then
  ran=1
  sdk=$(realpath "$OPENWRT_SDK")
  echo "rules: $sdk"
  # What the rules' scan reads of the Makefile, and the compile
  # dependencies scripts/package-metadata.pl makes of it (the feed packages
  # it depends on as stand-ins of their own source packages).
  real_make() { make --no-print-directory -s -C "$top/openwrt/pk36" TOPDIR="$sdk" "$@" 2>/dev/null; }
  {
    echo "Source-Makefile: package/feeds/pk36/pk36/Makefile"
    real_make DUMP=1 SCAN_COOKIE=pk36
    for source in libs/toolchain:libc,libstdcpp feeds/packages/jsoncpp:jsoncpp feeds/packages/boost:boost \
      feeds/packages/libmodbus:libmodbus libs/ncurses:libncurses,terminfo; do
      printf '\nSource-Makefile: package/%s/Makefile\n\n' "${source%%:*}"
      names=${source#*:}
      for name in ${names//,/ }; do
        printf 'Package: %s\nVersion: 1\nDepends: \nSection: libs\nCategory: Libraries\nTitle: stand-in\nType: ipkg\nDescription: stand-in\n@@\n\n' "$name"
      done
    done
  } >"$work/packageinfo"
  compile=$(perl "$sdk/scripts/package-metadata.pl" mk "$work/packageinfo" 2>/dev/null |
    sed -n 's|^$(curdir)/feeds/pk36/pk36/compile += ||p')
  echo "rules: pk36's compile waits for: $compile"
  unconditional=$(perl -pe 's/\$\(if \$\([^)]*\),[^ ]*\)//g' <<<"$compile")
  for source in jsoncpp boost toolchain; do
    [[ "$unconditional" == *"/$source/compile"* ]] && pass "rules: a pk36-only build builds $source" ||
      fail "rules: a pk36-only build does not build $source"
  done
  for source in libmodbus ncurses; do
    if [[ "$unconditional" == *"/$source/compile"* ]]; then
      fail "rules: a pk36-only build builds $source"
    elif [[ "$compile" == *'$(if $(CONFIG_PACKAGE_pk36-poll),'*"/$source/compile)"* ]]; then
      pass "rules: $source is built only with pk36-poll"
    else
      fail "rules: $source is not built for pk36-poll"
    fi
  done

  # The control file the rules write (their Package/NAME/CONTROL; the ABI
  # versions from a stand-in staging folder), against the package this
  # project makes in that release's form, field by field but Source (the
  # rules write where the Makefile is) and Installed-Size (ipkg-build fills
  # it in).
  mkdir -p "$work/staging/pkginfo"
  echo 6 >"$work/staging/pkginfo/libstdcpp.version"
  echo 6 >"$work/staging/pkginfo/libncurses.version"
  printf '%s\n' 'export PK36_CONTROL=$(Package/$(PK36_PACKAGE)/CONTROL)' \
    'print-control:' '	@printf "%s\n" "$$PK36_CONTROL"' \
    'print-depends:' '	@printf "%s\n" '"'"'$(Package/$(PK36_PACKAGE)/DEPENDS)'"'" \
    'export PK36_DESCRIPTION=$(Package/$(PK36_PACKAGE)/description)' \
    'print-description:' '	@printf "%s\n" "$$PK36_DESCRIPTION"' >"$work/print.mk"
  # A release that makes .apk packages (25.12 on): the dependencies its
  # rules give apk mkpkg, against the stand-in's.
  if sed -n '/config USE_APK/,/^$/p' "$sdk/config/Config-build.in" 2>/dev/null | grep -q 'default y'; then
    for package in pk36 ${poll_ipk:+pk36-poll}; do
      real=$(real_make -f Makefile -f "$work/print.mk" PK36_PACKAGE="$package" "CONFIG_PACKAGE_$package=y" \
        CONFIG_USE_APK=y STAGING_DIR="$work/staging" print-depends | tr -d '() ' | tr ',' ' ')
      stand_in=$(sdk_make CONFIG_USE_APK=y "CONFIG_PACKAGE_$package=y" "depends-$package")
      [ "$real" = "$stand_in" ] && pass "rules (apk): $package depends: $real" ||
        fail "rules (apk): $package depends '$real', the stand-in '$stand_in'"
    done
    echo "skipped: rules: the opkg control file (this release makes .apk packages)"
    packages=""
  else
    packages="pk36 ${poll_ipk:+pk36-poll}"
  fi
  for package in $packages; do
    real_make -f Makefile -f "$work/print.mk" PK36_PACKAGE="$package" "CONFIG_PACKAGE_$package=y" \
      STAGING_DIR="$work/staging" "CONFIG_TARGET_ARCH_PACKAGES=$arch" print-control >"$work/$package.rules"
    if ! grep -q '^Package: ' "$work/$package.rules"; then
      fail "rules: no control file for $package"
      continue
    fi
    case $(sed -n 's/^Version: //p' "$work/$package.rules") in
      *-r*) release=24.10 ;;
      *) release=23.05 ;;
    esac
    [ "$package" = pk36 ] && built=$pk36_ipk || built=$poll_ipk
    file=$(mktemp -d "$work/file.XXXXXX")
    tar -xzOf "$built" ./data.tar.gz | tar -C "$file" -xz
    # The packed file is already stripped: sstrip -z leaves it as it is.
    made=$(bash "$top/scripts/make-ipk.sh" --release "$release" "$package" "$(find "$file" -type f)" \
      "$work/made-$release" "$arch")
    ours=$(tar -xzOf "$made" ./control.tar.gz | tar -xzO ./control | sed '/^Description:/,$d')
    differs=$(diff <(grep -v '^Source:\|^Installed-Size:' "$work/$package.rules") \
      <(grep -v '^Source:\|^Installed-Size:' <<<"$ours"))
    if [ -z "$differs" ]; then
      pass "rules: $package's control in $release's form is the project's, but Source and Installed-Size"
    else
      fail "rules: $package's control differs from the project's ($release's form):"
      echo "$differs"
    fi
    # The release's own scripts/ipkg-build on the package's folder as the
    # rules lay it out (their control file and description, the Source line
    # the project writes; the same data and scripts), against the
    # project's package, byte for byte.
    if [ -f "$sdk/scripts/ipkg-build" ]; then
      idir="$work/idir-$package"
      rm -rf "$idir" "$work/ipkg-build-$package" && mkdir -p "$idir/CONTROL" "$work/ipkg-build-$package"
      tar -xzOf "$made" ./data.tar.gz | tar -C "$idir" -xz
      tar -xzOf "$made" ./control.tar.gz | tar -C "$idir/CONTROL" -xz ./postinst ./prerm
      {
        grep -v '^Source:' "$work/$package.rules" |
          sed "/^SourceName:/i $(grep '^Source:' <<<"$ours")"
        printf 'Description: '
        real_make -f Makefile -f "$work/print.mk" PK36_PACKAGE="$package" print-description |
          sed -e 's,^[[:space:]]*, ,g'
      } >"$idir/CONTROL/control"
      chmod 0644 "$idir/CONTROL/control"
      PKG_SOURCE_DATE_EPOCH=$(sed -n 's/^SourceDateEpoch: //p' "$idir/CONTROL/control") TOPDIR="$sdk" \
        bash "$sdk/scripts/ipkg-build" -m "" "$idir" "$work/ipkg-build-$package" >/dev/null 2>&1
      if cmp -s "$work/ipkg-build-$package/$(basename "$made")" "$made"; then
        pass "rules: $release's ipkg-build packs $package byte for byte as the project does"
      else
        fail "rules: $release's ipkg-build packs $package otherwise than the project"
      fi
    else
      echo "skipped: rules: no scripts/ipkg-build"
    fi
  done
else
  echo "skipped: rules (set OPENWRT_SDK to an OpenWrt tree or SDK to read the Makefile with its rules)"
fi

if [ "$ran" = 0 ]; then
  echo "skipped: no real OpenWrt tool given (OPKG, APK, OPENWRT_SDK)"
  exit 77
fi
[ "$failures" -eq 0 ]
