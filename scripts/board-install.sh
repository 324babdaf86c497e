#!/usr/bin/env bash
# A board root with packages installed as opkg lays them out: a copy of
# BOARD_ROOT (scripts/board-root.sh) with each package's data unpacked in it.
#   scripts/board-install.sh BOARD_ROOT OUT_ROOT IPK...
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 BOARD_ROOT OUT_ROOT IPK..." >&2
  exit 2
fi
board=$(realpath "$1")
out=$(realpath -m "$2")
shift 2

rm -rf "$out.tmp"
cp -a "$board" "$out.tmp"
work=$(mktemp -d)
trap 'rm -rf "$work" "$out.tmp"' EXIT
for ipk in "$@"; do
  rm -rf "$work/pkg" && mkdir -p "$work/pkg"
  tar -C "$work/pkg" -xzf "$ipk" ./data.tar.gz
  tar -C "$out.tmp" -xzf "$work/pkg/data.tar.gz"
done
rm -rf "$out"
mv "$out.tmp" "$out"
