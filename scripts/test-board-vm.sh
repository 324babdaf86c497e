#!/usr/bin/env bash
# The board build on a real MIPS kernel: the gtest suite and the fault soak of
# scripts/test-mipsel.sh's build (musl, soft float), run on an emulated 24Kc
# Malta board with Debian's mipsel kernel (scripts/board-vm.sh), in one boot.
# First a line goes both ways through the board's second UART (ttyS1, wired
# to a pseudo-terminal here), which the serial tests rely on.
#   BUILD_DIR=DIR scripts/test-board-vm.sh      (default build/board; scripts/README.md)
# PK36_VM_SOAK_ROUNDS sets the soak's length (default 100,000 rounds, about
# a minute and a half here: the emulated machine runs it about three times
# slower than qemu-mipsel). PK36_VM_TIMEOUT ends a hung board (default 1200 s).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${PK36_VM_SOAK_ROUNDS:-100000}
build=${BUILD_DIR:-build/board}
jobs=${PK36_JOBS:-$(nproc)}
if [ ! -x "$build/tests/pk36_tests" ] || [ ! -d "$build/root" ]; then
  BUILD_DIR="$build" bash scripts/test-mipsel.sh
fi
cmake --build "$build" -j "$jobs" --target pk36_tests pk36_soak >/dev/null
build=$(realpath "$build")

work=$(mktemp -d "${TMPDIR:-/tmp}/test-board-vm.XXXXXX")
peer_pid=""
cleanup() {
  [ -z "$peer_pid" ] || kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The build machine's end of ttyS1: answers the board's line in capitals, so
# that an echo on either side cannot pass for the answer. It lets the board
# start (the hold file) once it holds the pseudo-terminal open.
(
  until [ -e "$work/tty" ]; do sleep 0.1; done
  python3 - "$work/tty" "$work/ready" <<'EOF' || true
import os, sys, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
open(sys.argv[2], "w").close()
line = b""
while not line.endswith(b"\n"):
    chunk = os.read(fd, 256)
    if not chunk:
        sys.exit("uart peer: the board closed ttyS1")
    line += chunk
os.write(fd, line.upper())
EOF
  # Should the peer fail, the board still starts, and its check fails.
  touch "$work/ready"
) &
peer_pid=$!

uart_check=(
  'exec 3<>/dev/ttyS1'
  'stty 9600 raw -echo <&3'
  'echo "ping from the board" >&3'
  'read -t 60 -r reply <&3 || { echo "ttyS1: no answer"; exit 1; }'
  '[ "$reply" = "PING FROM THE BOARD" ] || { echo "ttyS1: wrong answer: $reply"; exit 1; }'
  'echo "ttyS1: both ways at 9600"'
  'exec 3>&-'
)
# The decimal-comma locale of the settings tests, where the build made it.
adds=(--add "$build/pk36.so" --add "$build/tests/pk36_tests" --add "$build/tests/soak/pk36_soak")
[ ! -d "$build/locales" ] || adds+=(--add "$build/locales")
status=0
bash scripts/board-vm.sh --root "$build/root" --timeout "${PK36_VM_TIMEOUT:-1200}" \
  --uart-pty "$work/tty" --hold-until "$work/ready" \
  "${adds[@]}" -- \
  "${uart_check[@]}" \
  'echo "== board suite on $(uname -r)"' 'export GTEST_COLOR=no' \
  "$build/tests/pk36_tests --gtest_brief=1" \
  'echo "== board soak: seed 1, '"$rounds"' rounds"' \
  't0=$(cut -d" " -f1 /proc/uptime)' \
  "$build/tests/soak/pk36_soak --rounds $rounds --seed 1" \
  'echo "== board soak done in $(awk -v a="$t0" "{print \$1 - a}" /proc/uptime) s"' || status=$?
exit "$status"
