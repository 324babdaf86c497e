#!/usr/bin/env bash
# Figures of pk36-poll on the board, against its simulated meter:
#   BUILD_DIR=DIR scripts/bench-poll-board.sh      (default build/board; scripts/README.md)
# - on the emulated 24Kc board with a real kernel (scripts/board-vm.sh), the
#   installed package in the board root: start-up time (mean of 20 runs),
#   resident memory sampled over 10,000 rounds, CPU time per round (user+sys
#   of 11,000 rounds less 1,000, from busybox's time); and over the UART
#   (ttyS1 wired to the pymodbus meter here, 9600 8N1) the time and CPU per
#   round (110 rounds less 10);
# - under qemu-mipsel, instructions per round (one log line per executed
#   instruction; 110 rounds less 10), which do not depend on the emulator's
#   speed;
# - the wire time of a round at 9600 8N1, from its RTU frame sizes.
# Writes bench/results/poll-board.md (committed), headed by the commit and
# the date, and copies it into BENCHMARKS.md (scripts/figures.py refresh).
# Nothing here is asserted; the emulated CPU's speed is qemu's, not a board's.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/board}
jobs=${PK36_JOBS:-$(nproc)}
if [ ! -d "$build/installed-root" ]; then
  BUILD_DIR="$build" bash scripts/test-mipsel.sh >&2
fi
cmake --build "$build" -j "$jobs" --target board_installed_root >/dev/null
root=$(realpath "$build/installed-root")
stamp=$(/usr/bin/python3 scripts/figures.py stamp scripts/bench-poll-board.sh)

# --- on the emulated board --------------------------------------------------------
board=(
  'P="pk36-poll --interval 0 --quiet"'
  'up() { cut -d" " -f1 /proc/uptime; }'
  'span() { awk -v a="$1" -v n="$2" "{printf \"%.1f\", (\$1 - a) * 1000 / n}" /proc/uptime; }'
  'pk36-poll --version >/dev/null'
  't=$(up); i=0; while [ $i -lt 20 ]; do pk36-poll --version >/dev/null; i=$((i+1)); done; echo "bench: start version_ms=$(span $t 20)"'
  't=$(up); i=0; while [ $i -lt 20 ]; do $P --rounds 1 >/dev/null; i=$((i+1)); done; echo "bench: start first_round_ms=$(span $t 20)"'
  '$P --rounds 10000 & pid=$!; : >/tmp/rss'
  'while [ -e /proc/$pid/status ]; do sed -n "s/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p" /proc/$pid/status >>/tmp/rss; sed -n "s/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p" /proc/$pid/status >/tmp/hwm.now 2>/dev/null && cp /tmp/hwm.now /tmp/hwm; sleep 0.2; done; wait $pid'
  'echo "bench: rss samples=$(grep -c . /tmp/rss) first_kb=$(head -n 2 /tmp/rss | tail -n 1) max_kb=$(sort -n /tmp/rss | tail -n 1) last_kb=$(tail -n 1 /tmp/rss) hwm_kb=$(cat /tmp/hwm)"'
  'time -o /tmp/t1 -f "%U %S" $P --rounds 1000; time -o /tmp/t2 -f "%U %S" $P --rounds 11000'
  'echo "bench: cpu short=$(cat /tmp/t1) long=$(cat /tmp/t2)"'
  'mkdir -p /var/lock; U="pk36-poll --rtu /dev/ttyS1 --baud 9600 --interval 0 --quiet"'
  'time -o /tmp/u1 -f "%e %U %S" $U --rounds 10; time -o /tmp/u2 -f "%e %U %S" $U --rounds 110'
  'echo "bench: uart short=$(cat /tmp/u1) long=$(cat /tmp/u2)"'
)
bash scripts/install-deps.sh e2e board-vm >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-poll-board.XXXXXX")
meter_pid=""
cleanup() {
  [ -z "$meter_pid" ] || kill "$meter_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
echo '{"1": {"registers": {"70": 2301, "71": 2299, "72": 2300, "92": 5000}}}' >"$work/layout.json"
# The meter on ttyS1's pseudo-terminal once qemu has made it; the board
# starts when the meter says it is ready.
(
  until [ -e "$work/tty" ]; do sleep 0.1; done
  exec /usr/bin/python3 tests/e2e/meter_server.py --layout "$work/layout.json" --rtu "$work/tty" \
    --baud 9600 >"$work/meter.out" 2>&1
) &
meter_pid=$!
( until grep -q ready "$work/meter.out" 2>/dev/null; do sleep 0.1; done; touch "$work/ready" ) &
console=$(bash scripts/board-vm.sh --root "$root" --uart-pty "$work/tty" --hold-until "$work/ready" \
  --add "$root/usr/bin/pk36-poll=/usr/bin/pk36-poll" -- "${board[@]}")
field() { echo "$console" | sed -n "s/^bench: .* $1=\([^ ]*\).*/\1/p" | head -n 1; }
cpu_ms=$(echo "$console" | sed -n 's/^bench: cpu short=\([0-9.]*\) \([0-9.]*\) long=\([0-9.]*\) \([0-9.]*\)$/\1 \2 \3 \4/p' |
  awk '{printf "%.2f", (($3 + $4) - ($1 + $2)) * 1000 / 10000}')
uart=$(echo "$console" | sed -n 's/^bench: uart short=\([0-9. ]*\) long=\([0-9. ]*\)$/\1 \2/p' |
  awk '{printf "%.1f ms a round, CPU %.2f ms", ($4 - $1) * 1000 / 100, (($5 + $6) - ($2 + $3)) * 1000 / 100}')

# --- instructions per round under qemu-mipsel ------------------------------------------
count() {
  qemu-mipsel -L "$root" -cpu 24KEc -singlestep -d exec,nochain -D /dev/stdout \
    "$root/usr/bin/pk36-poll" --interval 0 --quiet --rounds "$1" | grep -c Trace
}
short=$(count 10)
long=$(count 110)
per_round=$(((long - short) / 100))
startup=$((short - 10 * per_round))

# --- the wire time of a round at 9600 8N1 ------------------------------------------------
# The device's two reads, from the suite's register map: each request is 8
# bytes (address, function, start, count, CRC), each reply 5 + 2 per
# register; 10 bits a byte, and the 3.5 characters of silence that end each frame.
read -r main_count energy_count < <(PYTHONPATH=tests/e2e /usr/bin/python3 -c '
import harness
print(len(harness.SCALED), 2 * len(harness.ENERGY))')
wire=$(awk -v m="$main_count" -v e="$energy_count" 'BEGIN { bytes = 8 + (5 + 2*m) + 8 + (5 + 2*e); frames = 4;
  printf "%d bytes, %.1f ms", bytes, (bytes + 3.5 * frames) * 10 * 1000 / 9600 }')

{
echo "$stamp"
echo
cat <<TABLE
| figure (pk36-poll, simulated meter, board build) | value |
|---|---|
| start-up, \`--version\` (loader, libraries) | $(field version_ms) ms |
| start-up to the end of one round, \`--rounds 1\` | $(field first_round_ms) ms |
| resident memory over 10,000 rounds: after start-up, max, last | $(field first_kb), $(field max_kb), $(field last_kb) KiB ($(field samples) samples) |
| peak resident (VmHWM) | $(field hwm_kb) KiB |
| CPU per round (user+sys), emulated board | $cpu_ms ms |
| over the UART at 9600 8N1 against the pymodbus meter | $uart |
| instructions per round (qemu-mipsel) | $per_round |
| instructions of start-up (a 10-round run less 10 rounds) | $startup |
| wire time of a round at 9600 8N1 | $wire |
TABLE
} >"$work/poll-board.md"
mkdir -p bench/results
mv "$work/poll-board.md" bench/results/
/usr/bin/python3 scripts/figures.py refresh
cat bench/results/poll-board.md
