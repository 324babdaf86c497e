#!/usr/bin/env bash
# tests/check_ipk.sh on packages other than the build's own: the library
# packed in 23.05's form (scripts/make-ipk.sh --release 23.05), which it
# accepts, and copies of the build's package with one control field changed
# so that opkg would install it where the library cannot load (or would
# misreport it), which it refuses, each for its own reason.
#   openwrt_ipk_forms_test.sh IPK FILE WORK_DIR STRIP READELF ARCH
set -euo pipefail

usage="usage: openwrt_ipk_forms_test.sh IPK FILE WORK_DIR STRIP READELF ARCH"
ipk=$(realpath "${1:?$usage}")
file=$(realpath "${2:?$usage}")
work=${3:?$usage}
tools=("${4:?$usage}" "${5:?$usage}" "${6:?$usage}")
top="$(cd "$(dirname "$0")/.." && pwd)"
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")

failures=0
check() { bash "$top/tests/check_ipk.sh" pk36 "$1" "$file" "${tools[@]}" >"$work/check.log" 2>&1; }

old=$(bash "$top/scripts/make-ipk.sh" --release 23.05 pk36 "$file" "$work/23.05")
if check "$old"; then
  echo "ok:   23.05's form accepted: $(grep -o "form: .*" "$work/check.log")"
else
  echo "FAIL: 23.05's form refused:"; grep FAIL "$work/check.log"; failures=$((failures + 1))
fi

# A copy of the build's package with its control file edited by a sed script.
variant() { # NAME SED
  local dir="$work/$1"
  mkdir -p "$dir/outer" "$dir/control"
  tar -C "$dir/outer" -xzf "$ipk"
  tar -C "$dir/control" -xzf "$dir/outer/control.tar.gz"
  sed -i -e "$2" "$dir/control/control"
  tar -C "$dir/control" --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
    --mtime="@$(sed -n 's/^SourceDateEpoch: //p' "$dir/control/control")" -cf - . | gzip -n >"$dir/outer/control.tar.gz"
  tar -C "$dir/outer" --format=gnu --owner=0 --group=0 --numeric-owner -cf - \
    ./debian-binary ./data.tar.gz ./control.tar.gz | gzip -n >"$dir/$1.ipk"
  echo "$dir/$1.ipk"
}

# name | sed script | the check's failure that must be reported
while IFS='|' read -r name script reason; do
  if check "$(variant "$name" "$script")"; then
    echo "FAIL: $name: accepted"; failures=$((failures + 1))
  elif grep -qF -- "FAIL: $reason" "$work/check.log"; then
    echo "ok:   $name: refused ($reason)"
  else
    echo "FAIL: $name: refused, but not for '$reason':"; grep FAIL "$work/check.log"
    failures=$((failures + 1))
  fi
done <<'VARIANTS'
no-bound|s/^Depends: .*/Depends: libc, libstdcpp6, jsoncpp/|Depends sets no jsoncpp version bound
no-upper-bound|s/^Depends: .*/Depends: jsoncpp (>=1.9.5), libc, libstdcpp6, jsoncpp/|snapshot: admits jsoncpp 1.9.8-r1
no-lower-bound|s/^Depends: .*/Depends: jsoncpp (<<1.9.6), libc, libstdcpp6, jsoncpp/|21.02: admits jsoncpp 1.9.4-1
bound-on-1.9.8|s/^Depends: .*/Depends: jsoncpp (>=1.9.8), libc, libstdcpp6, jsoncpp/|24.10: refuses jsoncpp 1.9.5-r1
no-jsoncpp|s/^Depends: .*/Depends: libc, libstdcpp6/|needs libjsoncpp.so.25, but Depends
other-version|s/^Version: .*/Version: 0.9-r1/|Version is '0.9-r1', not '1.0-r1'
no-release|s/^Version: .*/Version: 1.0/|Version is '1.0', not '1.0-r1'
any-architecture|s/^Architecture: .*/Architecture: all/|Architecture is 'all', not
other-size-form|s/^Installed-Size: .*/Installed-Size: 1/|Installed-Size is '1', not
title-as-description|s/^Description: .*/Description: PK36 meter driver/|Description is
VARIANTS

[ "$failures" -eq 0 ]
