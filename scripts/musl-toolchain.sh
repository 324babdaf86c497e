#!/usr/bin/env bash
# Ensures the board's toolchain: a mipsel-openwrt-linux-musl cross compiler
# (binutils, gcc C and C++, musl; soft float, mips32r2 tuned for the 24Kc,
# o32, the new libstdc++ string ABI), plus jsoncpp 1.9.5 built for it.
#
#   bash scripts/musl-toolchain.sh      # prints the toolchain root, last line
#
# Everything comes from Debian's packages: binutils-source, gcc-12-source,
# linux-libc-dev-mipsel-cross, and the musl and jsoncpp source packages,
# fetched through an apt state of this script's own (the machine's sources
# are only read, never changed).
#
# The result is kept as one archive in the cache directory
#   ${PK36_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pk36}
# named after a key made of this script and the package versions, so a
# machine builds it once (about 10 minutes on 15 cores, 30 on 2). A hit only
# unpacks it. PK36_JOBS sets the build's parallelism (default: nproc).
#
# The root is laid out like an OpenWrt SDK's toolchain and staging folders:
#   ROOT/bin/mipsel-openwrt-linux-musl-{gcc,g++,readelf,strip,...}
#   ROOT/lib, ROOT/usr  the compiler's sysroot (gcc --print-sysroot): musl with
#                       its loader lib/ld-musl-mipsel-sf.so.1, libgcc_s and
#                       libstdc++, kernel headers
#   ROOT/target/usr     the target staging folder: jsoncpp's headers, shared
#                       library and CMake package
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script="$here/$(basename "$0")"
target=mipsel-openwrt-linux-musl
cache=${PK36_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pk36}
jobs=${PK36_JOBS:-$(nproc)}

log() { echo "musl-toolchain: $*" >&2; }
die() {
  log "$*"
  exit 1
}

mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
# One builder at a time per cache; the others wait and then take its result.
exec 9>"$cache/.musl-toolchain.lock"
flock 9

# --- apt state of our own: the machine's Debian entries, binary and source --
. "$here/apt-state.sh"
apt_state "$cache/apt"
apt_state_update src
sources=(binutils-source gcc-12-source linux-libc-dev-mipsel-cross src:musl src:libjsoncpp)
versions=""
for p in "${sources[@]}"; do
  v=$(apt_candidate "$p")
  [ -n "$v" ] && [ "$v" != "(none)" ] || die "no version of $p found in Debian's lists"
  versions+="$p=$v "
done
key=$( (cat "$script" "$here/apt-state.sh" && echo "$versions") | sha256sum | cut -c1-16)
name="musl-toolchain-$key"
root="$cache/$name"
archive="$cache/$name.tar.zst"

# Boost.Date_Time's parts in use are header-only and the same on every
# architecture: the staging folder links the build machine's headers, as an
# OpenWrt SDK's staging folder holds the boost package's.
link_boost() {
  if [ -f /usr/include/boost/version.hpp ] && [ ! -e "$root/target/usr/include/boost" ]; then
    ln -s /usr/include/boost "$root/target/usr/include/boost"
  fi
}

# --- cache hit ----------------------------------------------------------------
if [ -f "$archive" ] && ! command -v zstd >/dev/null; then
  bash "$here/install-deps.sh" musl >&2
fi
if [ -f "$root/.complete" ]; then
  link_boost
  echo "$root"
  exit 0
fi
if [ -f "$archive" ]; then
  log "unpacking $archive"
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -I zstd -xf "$archive"
  touch "$root/.complete"
  link_boost
  echo "$root"
  exit 0
fi

# --- cache miss: build from Debian's sources ------------------------------------
log "no toolchain $key in $cache: building it (${versions% }) with $jobs jobs"
bash "$here/install-deps.sh" musl-toolchain >&2
start=$SECONDS
work="$cache/build-$key"
# A build cut short goes on from the last step it finished.
[ -d "$work" ] || rm -rf "$root"
mkdir -p "$work/debs" "$work/src" "$root"
trap 'log "failed; logs are in $work"' ERR

# Runs a long step with its output in a log of its own, telling every minute
# that it is still going and showing the log's end when it fails.
step() {
  local title=$1
  shift
  local logfile
  logfile="$work/$(echo "$title" | tr -c 'a-zA-Z0-9\n' '-').log"
  if [ -f "$logfile.done" ]; then
    log "$title: done before"
    return 0
  fi
  log "$title ..."
  local t0=$SECONDS
  "$@" >"$logfile" 2>&1 &
  local pid=$!
  while ! wait_for "$pid" 60; do
    log "  $title: $((SECONDS - t0)) s, $((SECONDS - start)) s in all"
  done
  if ! wait "$pid"; then
    tail -n 40 "$logfile" >&2
    die "$title failed (log: $logfile)"
  fi
  touch "$logfile.done"
  log "  $title: done in $((SECONDS - t0)) s"
}
# True once process $1 has ended, false after $2 seconds if it has not.
wait_for() {
  local i
  for ((i = 0; i < $2; i++)); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 1
  done
  ! kill -0 "$1" 2>/dev/null
}

fetch_sources() {
  cd "$work/debs"
  apt-get "${apt_opts[@]}" download binutils-source gcc-12-source linux-libc-dev-mipsel-cross
  for deb in ./*.deb; do dpkg -x "$deb" "$work/debs/root"; done
  cd "$work/src"
  apt-get "${apt_opts[@]}" source musl libjsoncpp
  tar -xf "$work"/debs/root/usr/src/binutils/binutils-*.tar.*
  tar -xf "$work"/debs/root/usr/src/gcc-12/gcc-*-dfsg.tar.*
  # Debian empties gcc's GFDL manuals; its own patch lets the build go on
  # without them (install-gcc stops at s-tm-texi otherwise).
  (cd gcc-[0-9]*/ && patch -p2 <"$work/debs/root/usr/src/gcc-12/debian/patches/gcc-gfdl-build.diff")
}
step "fetching and unpacking the sources" fetch_sources
src_binutils=$(echo "$work"/src/binutils-[0-9]*/)
src_gcc=$(echo "$work"/src/gcc-[0-9]*/)
src_musl=$(find "$work/src" -maxdepth 1 -type d -name 'musl-*' | head -n 1)
src_jsoncpp=$(find "$work/src" -maxdepth 1 -type d -name 'libjsoncpp-*' | head -n 1)
[ -d "$src_musl" ] && [ -d "$src_jsoncpp" ] || die "musl or jsoncpp sources missing in $work/src"

# The compiler and binutils are built without debug information; the build
# is the slow part, the compiler's own speed matters little for this project.
host_flags="-O2 -g0"
export PATH="$root/bin:$PATH"

build_binutils() {
  mkdir -p "$work/binutils" && cd "$work/binutils"
  CFLAGS="$host_flags" CXXFLAGS="$host_flags" "$src_binutils/configure" \
    --target="$target" --prefix="$root" --with-sysroot="$root" \
    --disable-nls --disable-multilib --disable-werror --disable-gdb --disable-gdbserver \
    --disable-sim --disable-gprof --disable-gprofng --disable-readline --disable-libdecnumber \
    --enable-deterministic-archives
  make -j "$jobs"
  make install
}
step "binutils" build_binutils

install_headers() {
  # Kernel headers: Debian's mipsel copy, as the cross package lays them out.
  mkdir -p "$root/usr/include"
  cp -a "$work"/debs/root/usr/mipsel-linux-gnu/include/. "$root/usr/include/"
  # libc.so lives in /lib as on the board; headers in /usr/include.
  make -C "$src_musl" ARCH=mips prefix=/usr DESTDIR="$root" install-headers
}
step "kernel and musl headers" install_headers

gcc_configure=(
  --target="$target" --prefix="$root" --with-sysroot="$root"
  --enable-languages=c,c++
  # The board's ABI.
  --with-arch=mips32r2 --with-tune=24kc --with-float=soft --with-abi=32 --with-mips-plt
  --enable-libstdcxx-dual-abi --with-default-libstdcxx-abi=new
  --enable-threads=posix --enable-tls --enable-__cxa_atexit --enable-shared
  --enable-target-optspace
  # Only what a C and C++ program for the board needs, in one pass.
  --disable-multilib --disable-bootstrap --disable-nls --disable-libsanitizer
  --disable-libgomp --disable-libquadmath --disable-libitm --disable-libvtv --disable-libssp
  --disable-libstdcxx-pch --disable-libcc1 --disable-werror --without-isl --without-zstd
)
configure_gcc() {
  mkdir -p "$work/gcc" && cd "$work/gcc"
  CFLAGS="$host_flags" CXXFLAGS="$host_flags" \
    CFLAGS_FOR_TARGET="-Os -pipe" CXXFLAGS_FOR_TARGET="-Os -pipe" \
    "$src_gcc/configure" "${gcc_configure[@]}"
}
step "gcc: configure" configure_gcc

build_gcc_compiler() {
  cd "$work/gcc"
  make -j "$jobs" all-gcc
  make install-gcc
}
step "gcc: the compiler" build_gcc_compiler

build_static_libgcc() {
  cd "$work/gcc"
  # Without a C library yet, only the static libgcc can be linked.
  make -j "$jobs" MAKE="make enable_shared=no" all-target-libgcc
  make MAKE="make enable_shared=no" install-target-libgcc
}
step "gcc: static libgcc" build_static_libgcc

build_musl() {
  mkdir -p "$work/musl" && cd "$work/musl"
  "$src_musl/configure" --target="$target" CC="$target-gcc" CROSS_COMPILE="$target-" \
    --prefix=/usr --libdir=/lib --syslibdir=/lib
  make -j "$jobs"
  make DESTDIR="$root" install
  # musl links its loader to /lib/libc.so, an absolute name that would point
  # at the build machine's file under qemu -L; the board's link is relative.
  ln -sfn libc.so "$root/lib/ld-musl-mipsel-sf.so.1"
}
step "musl" build_musl

build_gcc_libraries() {
  cd "$work/gcc"
  make -j "$jobs"
  make install
  # The board has libgcc_s in /lib and libstdc++ in /usr/lib: keep the
  # run-time copies there in the sysroot too, so it is a loadable root.
  mkdir -p "$root/usr/lib"
  cp -a "$root/$target/lib"/libgcc_s.so* "$root/lib/"
  cp -a "$root/$target/lib"/libstdc++.so* "$root/$target/lib"/libatomic.so* "$root/usr/lib/"
  rm -f "$root/usr/lib"/*.py
}
step "gcc: libgcc_s, libstdc++, libatomic" build_gcc_libraries

build_jsoncpp() {
  mkdir -p "$work/jsoncpp" && cd "$work/jsoncpp"
  cat >toolchain.cmake <<EOF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER $root/bin/$target-gcc)
set(CMAKE_CXX_COMPILER $root/bin/$target-g++)
set(CMAKE_FIND_ROOT_PATH $root/target)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
EOF
  # Shared only: with the static one too, its CMake package names the
  # static library as JsonCpp::JsonCpp.
  cmake -S "$src_jsoncpp" -B . -DCMAKE_TOOLCHAIN_FILE="$PWD/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DBUILD_OBJECT_LIBS=OFF \
    -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON
  cmake --build . -j "$jobs"
  DESTDIR="$root/target" cmake --install . --strip
}
step "jsoncpp" build_jsoncpp

pack() {
  # Host programs lose their symbols; target libraries keep theirs.
  find "$root/bin" "$root/libexec" "$root/$target/bin" -type f -perm -u+x \
    -exec strip --strip-unneeded {} + 2>/dev/null || true
  printf '%s\n' "$versions" >"$root/VERSIONS"
  tar -C "$root" -I 'zstd -T0 -10' -cf "$archive.tmp" .
  mv "$archive.tmp" "$archive"
}
step "packing the cache archive" pack
rm -rf "$work"
touch "$root/.complete"
link_boost
log "built in $((SECONDS - start)) s: $archive ($(du -h "$archive" | cut -f1))"
echo "$root"
