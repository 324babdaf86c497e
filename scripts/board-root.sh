#!/usr/bin/env bash
# Lays out a root folder holding what an OpenWrt mipsel_24kc image holds for
# pk36.so, copied from the project's musl toolchain:
#   scripts/board-root.sh TOOLCHAIN_ROOT BOARD_ROOT
#   BOARD_ROOT/lib/libc.so                    musl, with its loader
#   BOARD_ROOT/lib/ld-musl-mipsel-sf.so.1     -> libc.so
#   BOARD_ROOT/lib/libgcc_s.so.1
#   BOARD_ROOT/usr/lib/libstdc++.so.6         (and its full name)
#   BOARD_ROOT/usr/lib/libjsoncpp.so.25       (and its full name)
#   BOARD_ROOT/usr/lib/libmodbus.so.5, libncursesw.so.6, usr/share/terminfo
# Test programs run in it with qemu-mipsel -L BOARD_ROOT and no
# LD_LIBRARY_PATH: the loader finds each library where the board's would.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 TOOLCHAIN_ROOT BOARD_ROOT [LIBS_ROOT]" >&2
  exit 2
fi
tc=$(realpath "$1")
board=$(realpath -m "$2")
libs=${3:+$(realpath "$3")}

rm -rf "$board"
mkdir -p "$board/lib" "$board/usr/lib" "$board/etc" "$board/tmp"
cp -L "$tc/lib/libc.so" "$board/lib/libc.so"
ln -s libc.so "$board/lib/ld-musl-mipsel-sf.so.1"
cp -L "$tc/lib/libgcc_s.so.1" "$board/lib/"
# Each library under its soname, as an image's package installs it.
for lib in libstdc++.so.6 libjsoncpp.so.25; do
  src=$(find "$tc/usr/lib" "$tc/target/usr/lib" -maxdepth 1 -name "$lib" 2>/dev/null | head -n 1)
  [ -n "$src" ] || { echo "board-root: $lib not found in $tc" >&2; exit 1; }
  real=$(basename "$(readlink -f "$src")")
  cp -L "$src" "$board/usr/lib/$real"
  [ "$real" = "$lib" ] || ln -s "$real" "$board/usr/lib/$lib"
done
if [ -n "$libs" ]; then
  for lib in libmodbus.so.5 libncursesw.so.6; do
    [ -e "$libs/usr/lib/$lib" ] || { echo "board-root: $lib not found in $libs" >&2; exit 1; }
    real=$(basename "$(readlink -f "$libs/usr/lib/$lib")")
    cp -L "$libs/usr/lib/$lib" "$board/usr/lib/$real"
    [ "$real" = "$lib" ] || ln -s "$real" "$board/usr/lib/$lib"
  done
  # The board's terminfo package.
  mkdir -p "$board/usr/share"
  cp -a "$libs/usr/share/terminfo" "$board/usr/share/"
fi
echo "board-root: $board"
