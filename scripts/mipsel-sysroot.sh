#!/usr/bin/env bash
# Unpacks Debian's mipsel builds of the plug-in's libraries into a sysroot:
#   scripts/mipsel-sysroot.sh SYSROOT [extra-package...]
# The packages are fetched with apt-get download into an apt state of their
# own under SYSROOT/../apt, so the build machine needs no multiarch setup and
# its own package lists stay as they were. Boost.Date_Time's parts used are
# header-only and the headers are the same on every architecture, so the
# native ones are linked in. Run again, it does nothing unless the package
# list changed.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 SYSROOT [extra-package...]" >&2
  exit 2
fi
sysroot=$(realpath -m "$1")
shift
packages=(libjsoncpp-dev libjsoncpp25 "$@")
arch=mipsel

stamp="$sysroot/.packages"
wanted="${packages[*]}"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
  exit 0
fi

apt_dir="$(dirname "$sysroot")/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
apt_opts=(
  -q
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Architecture=$arch"
  -o "APT::Architectures::=$arch"
  # The files land in a root-owned build folder; apt's own user cannot write there.
  -o "APT::Sandbox::User=root"
)
apt-get "${apt_opts[@]}" update >/dev/null
(cd "$apt_dir/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "${packages[@]}")

rm -rf "$sysroot"
mkdir -p "$sysroot/usr/include"
for deb in "$apt_dir/debs"/*.deb; do
  dpkg -x "$deb" "$sysroot"
done

if [ ! -e "$sysroot/usr/include/boost" ]; then
  if [ ! -f /usr/include/boost/version.hpp ]; then
    echo "mipsel-sysroot: Boost headers missing (install libboost-date-time-dev)" >&2
    exit 1
  fi
  ln -s /usr/include/boost "$sysroot/usr/include/boost"
fi

echo "$wanted" >"$stamp"
echo "mipsel-sysroot: $sysroot holds ${packages[*]}"
