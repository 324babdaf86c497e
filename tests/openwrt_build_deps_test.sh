#!/usr/bin/env bash
# What an SDK build of openwrt/pk36/Makefile builds first, as the stand-in
# SDK rules (scripts/openwrt-sdk/, compile-deps) read it the way the SDK's
# scripts/package-metadata.pl does: the source package's compile waits for
# the DEPENDS of every package in the Makefile, selected or not, unless an
# entry is conditional.
#   - pk36 alone: Boost (headers), jsoncpp and the toolchain (libstdcpp);
#     no libmodbus, no ncurses (libncurses, terminfo);
#   - pk36-poll selected too: libmodbus and ncurses as well;
#   - the same Makefile with pk36-poll's entries unconditional builds them
#     for pk36 alone: the rules tell the two apart;
#   - pk36-poll's package still depends on its libraries (the condition is
#     its own selection, which holds when it is packed);
#   - from a .config as `make defconfig` leaves it (PK36_SDK_CONFIG): a fresh
#     SDK's selects pk36-poll (its Config.in selects every package by
#     default), so package/pk36/compile builds libmodbus and ncurses; with
#     pk36-poll alone unset they stay selected for a whole make; the .config
#     of docs/board.md's recipe selects pk36 and what it needs, and nothing
#     of pk36-poll's.
#   openwrt_build_deps_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail

usage="usage: openwrt_build_deps_test.sh SOURCE_DIR WORK_DIR"
src=$(realpath "${1:?$usage}")
work=${2:?$usage}
sdk="$src/scripts/openwrt-sdk"
rm -rf "$work" && mkdir -p "$work" && work=$(realpath "$work")
sdk_make() { make -s -C "$src/openwrt/pk36" TOPDIR="$sdk" INCLUDE_DIR="$sdk" "$@"; }

failures=0
expect() { # WHAT GOT WANTED
  if [ "$2" = "$3" ]; then echo "ok:   $1: $2"; else
    echo "FAIL: $1: '$2', not '$3'"; failures=$((failures + 1)); fi
}
deps() { sdk_make "$@" compile-deps | tr '\n' ' ' | sed 's/ $//'; }

expect "pk36 alone builds first" "$(deps)" "boost jsoncpp toolchain"
expect "with pk36-poll" "$(deps CONFIG_PACKAGE_pk36-poll=y)" "boost jsoncpp libmodbus ncurses toolchain"

sed 's/+PACKAGE_pk36-poll:/+/g' "$src/openwrt/pk36/Makefile" >"$work/Makefile.unconditional"
if cmp -s "$work/Makefile.unconditional" "$src/openwrt/pk36/Makefile"; then
  echo "FAIL: pk36-poll has no dependency conditional on its selection"; failures=$((failures + 1))
fi
expect "pk36 alone, pk36-poll's entries unconditional" "$(deps -f "$work/Makefile.unconditional")" \
  "boost jsoncpp libmodbus ncurses toolchain"

expect "pk36-poll's Depends" "$(sdk_make CONFIG_PACKAGE_pk36-poll=y depends-pk36-poll)" \
  "libc, pk36, libstdcpp6, jsoncpp, libmodbus, libncurses6, terminfo"

# The .config lines of the recipe in docs/board.md ("In an OpenWrt SDK"):
# the one here-document written to .config there.
recipe="$work/recipe.config"
sed -n "/^cat >> \.config <<'EOF'\$/,/^EOF\$/p" "$src/docs/board.md" | sed '1d;$d' >"$recipe"
if [ ! -s "$recipe" ]; then
  echo "FAIL: docs/board.md has no .config lines (cat >> .config <<'EOF' ... EOF)"; failures=$((failures + 1))
fi
: >"$work/fresh.config"
echo "# CONFIG_PACKAGE_pk36-poll is not set" >"$work/no-tool.config"
selected() { sdk_make PK36_SDK_CONFIG="$1" selected | tr '\n' ' ' | sed 's/ $//'; }

expect "a fresh SDK's defconfig selects" "$(selected "$work/fresh.config")" \
  "jsoncpp=m libmodbus=m libncurses=m libstdcpp=m pk36=m pk36-poll=m terminfo=m"
expect "a fresh SDK's defconfig, pk36 builds first" "$(deps PK36_SDK_CONFIG="$work/fresh.config")" \
  "boost jsoncpp libmodbus ncurses toolchain"
expect "pk36-poll unset alone selects" "$(selected "$work/no-tool.config")" \
  "jsoncpp=m libmodbus=m libncurses=m libstdcpp=m pk36=m pk36-poll=n terminfo=m"
expect "pk36-poll unset alone, pk36 builds first" "$(deps PK36_SDK_CONFIG="$work/no-tool.config")" \
  "boost jsoncpp toolchain"
expect "the recipe's .config selects" "$(selected "$recipe")" \
  "jsoncpp=m libmodbus=n libncurses=n libstdcpp=m pk36=m pk36-poll=n terminfo=n"
expect "the recipe's .config, pk36 builds first" "$(deps PK36_SDK_CONFIG="$recipe")" \
  "boost jsoncpp toolchain"
expect "the recipe's .config builds the tool" \
  "$(sdk_make PK36_SDK_CONFIG="$recipe" print-CMAKE_OPTIONS | grep -- -DPK36_BUILD_TOOLS=)" \
  "-DPK36_BUILD_TOOLS=OFF"

[ "$failures" -eq 0 ]
