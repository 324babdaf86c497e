#!/usr/bin/env bash
# Ensures the libraries pk36-poll needs on the board, built with the board's
# toolchain from Debian's source packages:
#   libmodbus 3.1.x     usr/lib/libmodbus.so.5, its headers and libmodbus.pc
#   ncurses (terminfo)  usr/lib/libncursesw.so.6 (wide characters, no separate
#                       tinfo, as the board's libncurses6 package), its headers
#                       and ncursesw.pc, and a small terminfo database in
#                       usr/share/terminfo (the entries below)
#
#   bash scripts/board-libs.sh TOOLCHAIN_ROOT   # prints the libraries' root, last line
#
# The sources come through the apt state of scripts/musl-toolchain.sh (run it
# first; it refreshes the lists). The result is kept as one archive in the
# same cache, named after a key of this script, the toolchain and the source
# versions, so a machine builds it once (about a minute); a hit only unpacks it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script="$here/$(basename "$0")"
target=mipsel-openwrt-linux-musl
cache=${PK36_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pk36}
jobs=${PK36_JOBS:-$(nproc)}
# The terminals a field engineer's SSH session or the board's console is.
terminals=xterm,xterm-256color,xterm-color,vt100,vt102,linux,screen,screen-256color,tmux,tmux-256color,dumb,ansi

log() { echo "board-libs: $*" >&2; }
die() {
  log "$*"
  exit 1
}

[ $# -eq 1 ] || die "usage: $0 TOOLCHAIN_ROOT"
toolchain=$(cd "$1" && pwd)
[ -x "$toolchain/bin/$target-gcc" ] || die "no $target-gcc in $toolchain/bin"
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
exec 9>"$cache/.board-libs.lock"
flock 9

# The toolchain's apt state (its lists already hold Debian's sources).
. "$here/apt-state.sh"
[ -f "$cache/apt/sources.list" ] || die "no apt state in $cache/apt: run scripts/musl-toolchain.sh first"
apt_state "$cache/apt"
versions="toolchain=$(basename "$toolchain") "
for p in libmodbus ncurses; do
  v=$(apt_candidate "src:$p")
  [ -n "$v" ] || die "no source version of $p in Debian's lists"
  versions+="$p=$v "
done
key=$( (cat "$script" && echo "$versions") | sha256sum | cut -c1-16)
name="board-libs-$key"
root="$cache/$name"
archive="$cache/$name.tar.zst"

if [ -f "$root/.complete" ]; then
  echo "$root"
  exit 0
fi
if [ -f "$archive" ]; then
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -I zstd -xf "$archive"
  touch "$root/.complete"
  echo "$root"
  exit 0
fi

log "no board libraries $key in $cache: building them (${versions% })"
bash "$here/install-deps.sh" board-libs >&2
start=$SECONDS
work=$(mktemp -d "$cache/build-libs.XXXXXX")
trap 'log "failed; logs are in $work"' ERR
rm -rf "$root"
mkdir -p "$root"
export PATH="$toolchain/bin:$PATH"
# The flags OpenWrt builds its packages with, less the ones for mips16.
target_flags="-Os -pipe -mno-branch-likely -fno-caller-saves -fPIC"

run_logged() { # TITLE COMMAND...
  local title=$1 t0=$SECONDS
  shift
  log "$title ..."
  if ! "$@" >"$work/$title.log" 2>&1; then
    tail -n 40 "$work/$title.log" >&2
    die "$title failed (log: $work/$title.log)"
  fi
  log "  $title: $((SECONDS - t0)) s"
}

fetch() {
  cd "$work"
  apt-get "${apt_opts[@]}" source libmodbus ncurses
}
run_logged fetch fetch
src_modbus=$(find "$work" -maxdepth 1 -type d -name 'libmodbus-*' | head -n 1)
src_ncurses=$(find "$work" -maxdepth 1 -type d -name 'ncurses-*' | head -n 1)

build_libmodbus() {
  cd "$src_modbus"
  autoreconf -fi
  CFLAGS="$target_flags" ./configure --host="$target" --prefix=/usr --disable-static \
    --disable-tests --without-documentation --disable-silent-rules
  make -j "$jobs"
  make DESTDIR="$root" install
}
run_logged libmodbus build_libmodbus

# Only the libraries and headers: no C++ binding, Ada, programs, tests or
# manuals, which are most of ncurses' build time.
build_ncurses() {
  mkdir -p "$work/ncurses" && cd "$work/ncurses"
  CFLAGS="$target_flags" "$src_ncurses/configure" --host="$target" --build="$(gcc -dumpmachine)" \
    --prefix=/usr --with-shared --without-normal --without-debug --without-profile \
    --without-cxx --without-cxx-binding --without-ada --without-progs --without-tests \
    --without-manpages --disable-db-install --enable-widec --enable-pc-files \
    --with-pkg-config-libdir=/usr/lib/pkgconfig --disable-home-terminfo \
    --with-terminfo-dirs=/usr/share/terminfo --with-default-terminfo-dir=/usr/share/terminfo \
    --disable-rpath --disable-stripping --enable-overwrite BUILD_CC=gcc
  make -j "$jobs" -C include
  make -j "$jobs" -C ncurses libs
  make -C include DESTDIR="$root" install
  make -C ncurses DESTDIR="$root" install.libs
  make -C misc DESTDIR="$root" install.libs
  # The entries, compiled from the same source by the build machine's tic
  # (the database format does not depend on the architecture).
  mkdir -p "$root/usr/share/terminfo"
  tic -x -o "$root/usr/share/terminfo" -e "$terminals" "$src_ncurses/misc/terminfo.src"
}
run_logged ncurses build_ncurses

find "$root" -name '*.la' -delete
printf '%s\n' "$versions" >"$root/VERSIONS"
tar -C "$root" -I 'zstd -T0 -10' -cf "$archive.tmp" .
mv "$archive.tmp" "$archive"
rm -rf "$work"
trap - ERR
touch "$root/.complete"
log "built in $((SECONDS - start)) s: $archive ($(du -h "$archive" | cut -f1))"
echo "$root"
