#!/usr/bin/env bash
# Boots an emulated 24Kc board with a real Linux kernel and runs commands on
# it: qemu-system-mipsel -M malta -cpu 24Kc (no FPU), Debian's mipsel
# 4kc-malta kernel, busybox-static as the shell, and a board root laid out by
# scripts/board-root.sh, all in an initramfs.
#
#   scripts/board-vm.sh --root BOARD_ROOT [options] -- COMMAND...
#
# Each COMMAND is one shell line run by busybox sh on the board, in order, in
# /tmp, without a controlling terminal (signal a program with kill, not a
# key); the first that fails ends the run with its status. The board's
# console (ttyS0: the kernel's messages and the commands' output) comes out
# on standard output. The exit status is the commands' (0 when all
# passed), taken from a result line the board prints before it powers off.
#   --root DIR        the board root: its lib/, usr/lib/ and etc/ become the
#                     board's, so the musl loader finds every library where an
#                     OpenWrt image holds it
#   --add PATH        a file or folder of the build machine, put at the same
#                     absolute path on the board (so that paths compiled into
#                     test programs hold there); repeatable
#   --add SRC=DEST    the same, put at DEST
#   --timeout S       give up after S seconds, with exit status 124 and a
#                     message (default $PK36_VM_TIMEOUT or 1800)
#   --memory MB       the board's memory (default 256)
#   --log FILE        keep a copy of the console output in FILE
#   --uart-pty LINK   wire the board's second UART, /dev/ttyS1 (16550, I/O
#                     0x2f8), to a pseudo-terminal of the build machine, and
#                     make LINK a symbolic link to it once qemu has made it
#                     (its name is also printed on standard error). The board
#                     starts only after that, so a peer can open LINK first.
#   --hold-until FILE with --uart-pty: keep the board stopped until FILE
#                     exists (counted in the timeout), e.g. until a peer
#                     serving LINK is ready
# Other exit statuses: 2 bad usage, 124 timeout, 125 the board stopped
# without a result (a kernel panic, /init died, qemu failed).
#
# A caller that needs the peer, as a serial test does:
#   scripts/board-vm.sh --root R --add PROG --uart-pty "$d/tty" \
#       --hold-until "$d/ready" -- "PROG /dev/ttyS1" &
#   until [ -e "$d/tty" ]; do sleep 0.1; done
#   start-the-peer-on "$d/tty"; touch "$d/ready"; wait $!
#
# The kernel and busybox are Debian's mipsel packages, fetched by name
# through an apt state of this script's own (the machine's apt sources are
# only read) and kept, unpacked, in
#   ${PK36_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pk36}/board-vm/NAME_VERSION
# Host packages: scripts/install-deps.sh board-vm.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
log() { echo "board-vm: $*" >&2; }
die() {
  log "$*"
  exit 1
}
usage() {
  sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}

root="" timeout=${PK36_VM_TIMEOUT:-1800} memory=256 console_copy="" uart_link="" hold=""
adds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --add) adds+=("$2"); shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --log) console_copy=$2; shift 2 ;;
    --uart-pty) uart_link=$2; shift 2 ;;
    --hold-until) hold=$2; shift 2 ;;
    --) shift; break ;;
    -h|--help) usage ;;
    *) log "unknown option '$1'"; usage ;;
  esac
done
[ -n "$root" ] && [ -d "$root" ] || { log "--root BOARD_ROOT is needed"; usage; }
[ $# -gt 0 ] || { log "no command given"; usage; }
[ -z "$hold" ] || [ -n "$uart_link" ] || { log "--hold-until needs --uart-pty"; usage; }

bash "$here/install-deps.sh" board-vm >&2

# --- the kernel and busybox, from Debian's mipsel packages ---------------------
cache=${PK36_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pk36}
mkdir -p "$cache/board-vm"
cache=$(cd "$cache" && pwd)/board-vm
. "$here/apt-state.sh"
apt_state "$cache/apt" mipsel
# Unpacks the files matching PATTERN of package NAME into the cache, once
# per version; prints the folder.
fetch() {
  local name=$1 pattern=$2 version dir tmp
  version=$(apt_candidate "$name")
  [ -n "$version" ] && [ "$version" != "(none)" ] || { log "no mipsel package $name in Debian's lists"; exit 1; }
  dir="$cache/${name}_${version//:/%3a}"
  if [ ! -f "$dir/.complete" ]; then
    log "fetching $name $version"
    tmp="$cache/download"
    rm -rf "$tmp" "$dir"
    mkdir -p "$tmp" "$dir"
    (cd "$tmp" && apt-get "${apt_opts[@]}" download "$name" >"$tmp/download.log" 2>&1) ||
      { cat "$tmp/download.log" >&2; log "download of $name failed"; exit 1; }
    dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -C "$dir" -x --wildcards "$pattern"
    rm -rf "$tmp"
    touch "$dir/.complete"
  fi
  echo "$dir"
}

exec 9>"$cache/.lock"
flock 9
apt_state_update
# The meta package names the current kernel's ABI, e.g. linux-image-6.1.0-50-4kc-malta.
kernel_pkg=$(apt-cache "${apt_opts[@]}" depends linux-image-4kc-malta 2>/dev/null |
  sed -n 's/^ *Depends: \(linux-image-[0-9].*-4kc-malta\)$/\1/p' | head -n 1)
[ -n "$kernel_pkg" ] || { log "no 4kc-malta kernel in Debian's mipsel lists"; exit 1; }
kernel_dir=$(fetch "$kernel_pkg" './boot/vmlinuz-*')
busybox_dir=$(fetch busybox-static './bin/busybox')
flock -u 9
kernel=$(ls "$kernel_dir"/boot/vmlinuz-*)

# --- the initramfs ---------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/board-vm.XXXXXX")
qemu_pid="" qmp_pid=""
cleanup() {
  [ -z "$qemu_pid" ] || kill "$qemu_pid" 2>/dev/null || true
  [ -z "$qmp_pid" ] || kill "$qmp_pid" 2>/dev/null || true
  [ -z "$uart_link" ] || [ ! -L "$uart_link" ] || rm -f "$uart_link"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fs="$work/fs"
mkdir -p "$fs"/{bin,sbin,usr/bin,usr/sbin,dev,proc,sys,tmp,lib,usr/lib,etc}
cp "$busybox_dir/bin/busybox" "$fs/bin/busybox"
for d in lib usr/lib etc; do
  [ ! -d "$root/$d" ] || cp -a "$root/$d/." "$fs/$d/"
done
for a in "${adds[@]}"; do
  src=${a%%=*}
  dest=${a#*=}
  [ "$a" != "$src" ] || dest=$(realpath -m "$src")
  [ -e "$src" ] || { log "--add: no $src"; exit 2; }
  mkdir -p "$fs$(dirname "$dest")"
  cp -aL "$src" "$fs$dest"
done

# A token of this run in the result line, so that no output of the commands
# can pass for it.
token=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
{
  echo '#!/bin/busybox sh'
  echo '/bin/busybox --install -s'
  echo 'mount -t proc proc /proc; mount -t sysfs sysfs /sys; mount -t devtmpfs devtmpfs /dev'
  echo 'export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp'
  echo 'cd /tmp'
  echo 'echo "board-vm: up after $(cut -d" " -f1 /proc/uptime) s: $(uname -r), $(sed -n "s/^cpu model[[:space:]]*: //p" /proc/cpuinfo)"'
  # The commands in a shell of their own: an exit there cannot skip the result line.
  echo 'sh -e /commands'
  echo 'status=$?'
  echo 'echo "board-vm: commands done after $(cut -d" " -f1 /proc/uptime) s"'
  echo "echo \"board-vm-result $token \$status\""
  echo 'poweroff -f'
} >"$fs/init"
chmod 755 "$fs/init"
printf '%s\n' "$@" >"$fs/commands"
(cd "$fs" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# --- the board -------------------------------------------------------------------
serial=(-serial stdio)
qmp=()
if [ -n "$uart_link" ]; then
  # Stopped at start (-S) until the pseudo-terminal is known and the peer ready.
  serial+=(-serial pty)
  qmp=(-S -qmp "unix:$work/qmp,server=on,wait=off")
fi
console="$work/console"
: >"$console"
start=$SECONDS
timeout -k 10 "$timeout" qemu-system-mipsel -M malta -cpu 24Kc -m "$memory" \
  -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 quiet" \
  -display none "${serial[@]}" -monitor none -no-reboot -nic none -vga none "${qmp[@]}" \
  </dev/null >"$console" 2>"$work/qemu.err" &
qemu_pid=$!

if [ -n "$uart_link" ]; then
  # qemu's machine protocol tells the pseudo-terminal's name, then starts
  # the CPU once the link and the hold file exist (or the time is up:
  # timeout ends qemu).
  python3 - "$work/qmp" "$work/linked" ${hold:+"$hold"} >"$work/pty" <<'EOF' &
import json, os, select, socket, sys, time
path, holds = sys.argv[1], sys.argv[2:]
for _ in range(600):
    try:
        s = socket.socket(socket.AF_UNIX)
        s.connect(path)
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("board-vm: no answer on qemu's machine protocol socket")
f = s.makefile("rw")
f.readline()
def call(name):
    f.write(json.dumps({"execute": name}) + "\n")
    f.flush()
    while True:
        reply = json.loads(f.readline())
        if "error" in reply:
            sys.exit(f"board-vm: {name}: {reply['error']}")
        if "return" in reply:
            return reply["return"]
call("qmp_capabilities")
pty = [c["filename"][4:] for c in call("query-chardev") if c["label"] == "serial1"]
if not pty or not pty[0].startswith("/dev/"):
    sys.exit("board-vm: serial1 is no pseudo-terminal")
print(pty[0], flush=True)
# Until the link and the hold file exist; qemu ending (the timeout) ends this too.
while not all(os.path.exists(h) for h in holds):
    if select.select([s], [], [], 0.1)[0] and not s.recv(4096):
        sys.exit(0)
call("cont")
EOF
  qmp_pid=$!
  until [ -s "$work/pty" ] || ! kill -0 "$qmp_pid" 2>/dev/null; do sleep 0.1; done
  pty=$(cat "$work/pty")
  [ -n "$pty" ] || { cat "$work/qemu.err" >&2; log "could not wire ttyS1 to a pseudo-terminal"; exit 125; }
  ln -sfn "$pty" "$uart_link"
  touch "$work/linked"
  log "ttyS1 is $pty ($uart_link)"
fi

# The console as it comes, without the board's carriage returns; in the
# background, so that a signal to this script stops the board at once.
tail -n +1 -f --pid="$qemu_pid" "$console" | sed -u 's/\r$//' | tee ${console_copy:+"$console_copy"} |
  { grep --line-buffered -v "^board-vm-result $token " || true; } &
view_pid=$!
qemu_status=0
wait "$qemu_pid" || qemu_status=$?
qemu_pid=""
wait "$view_pid" || true
elapsed=$((SECONDS - start))

result=$(tr -d '\r' <"$console" | sed -n "s/^board-vm-result $token \([0-9]*\)$/\1/p" | tail -n 1)
if [ -n "$result" ]; then
  log "the board's commands ended with status $result ($elapsed s from power-on to off)"
  exit "$result"
fi
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  log "TIMEOUT: no result from the board after $timeout s; stopped it (the console's end is above)"
  exit 124
fi
cat "$work/qemu.err" >&2
log "the board stopped without a result (qemu status $qemu_status)"
exit 125
