#!/usr/bin/env bash
# Installs, from Debian's packages, everything the build and the test suite
# need. Safe to run again: it only asks apt when something is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libjsoncpp-dev libboost-date-time-dev
  libgtest-dev googletest
)
# Extra groups are added by name: scripts/install-deps.sh [group...]
for group in "$@"; do
  case "$group" in
    tools) packages+=(libmodbus-dev libncurses-dev) ;;
    # pymodbus imports serial_asyncio even for TCP; it is only recommended.
    e2e) packages+=(python3-pymodbus python3-serial-asyncio socat tmux jq) ;;
    # Builds the board's toolchain from Debian's sources (scripts/musl-toolchain.sh).
    musl-toolchain) packages+=(bison flex libgmp-dev libmpfr-dev libmpc-dev texinfo dpkg-dev patch xz-utils zstd) ;;
    # Runs target programs under qemu and reads their binaries.
    musl) packages+=(qemu-user zstd binutils) ;;
    # Builds libmodbus and ncurses for the board (scripts/board-libs.sh).
    board-libs) packages+=(autoconf automake libtool dpkg-dev ncurses-bin zstd) ;;
    # The emulated board with a real kernel (scripts/board-vm.sh); python3
    # speaks qemu's machine protocol.
    board-vm) packages+=(qemu-system-mips cpio gzip python3) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    bench) packages+=(libbenchmark-dev valgrind) ;;
    # The scan benchmark's peer, its pty pair and the tool it is measured against.
    bench-scan) packages+=(python3-pymodbus python3-serial-asyncio socat mbpoll) ;;
    # The paced line's benchmark: the line is the suite's own; mbpoll is measured beside the tool.
    bench-paced) packages+=(python3 mbpoll) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# Another apt may be at work (a fresh machine's daily apt jobs hold their
# locks for minutes after boot): wait for it, at most PK36_APT_LOCK_TIMEOUT
# seconds, and say so.
lock_timeout=${PK36_APT_LOCK_TIMEOUT:-1800}
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
log() { echo "install-deps: $*" >&2; }

# apt's own wait (DPkg::Lock::Timeout) covers dpkg's lock, not the one on
# the package lists that an update takes: that one is waited for here.
update_log=$(mktemp "${TMPDIR:-/tmp}/install-deps.XXXXXX")
trap 'rm -f "$update_log"' EXIT
start=$SECONDS
until "${sudo_cmd[@]}" apt-get update 2>&1 | tee "$update_log"; do
  if ! grep -q 'Could not get lock' "$update_log"; then
    log "apt-get update failed"
    exit 1
  fi
  if [ $((SECONDS - start)) -ge "$lock_timeout" ]; then
    log "gave up after $lock_timeout s: another apt still holds the package lists (PK36_APT_LOCK_TIMEOUT)"
    exit 1
  fi
  log "waiting for another apt to let go of the package lists ($((SECONDS - start)) s of at most $lock_timeout s): $(grep -o -m 1 'held by process.*' "$update_log" || true)"
  sleep 5
done
log "installing ${missing[*]}"
log "(should another apt hold dpkg's lock, apt waits for it up to $lock_timeout s, saying \"Waiting for cache lock\")"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$lock_timeout" \
  install -y --no-install-recommends "${missing[@]}"
