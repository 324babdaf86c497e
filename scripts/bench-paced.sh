#!/usr/bin/env bash
# pk36-poll on the paced RS-485 line of the end-to-end suite
# (tests/e2e/paced_line.py: every byte at its wire time, each meter after its
# turnaround, half duplex), beside a shell loop of mbpoll on the same line:
#   scripts/bench-paced.sh
# - the scan 1-247 at 9600 8N1, meters at 1, 100 and 247, at each turnaround
#   of TURNAROUNDS (default "30 150 400" ms);
# - polling one meter (30 ms) as fast as the line allows: rounds per second
#   on the wire against the wire's limit;
# - the silence the tool keeps on the line before each request (the line's
#   own log: from the last byte of anyone else to the request's first).
# BUILD_DIR (default build/native) holds pk36-poll (POLL=FILE measures
# another one). Writes bench/results/paced.md (committed), headed by the
# commit, the date and the machine's load, and copies it into BENCHMARKS.md
# (scripts/figures.py refresh). Not a test: nothing is asserted.
# mbpoll runs with -o 0.2 (a 200 ms time-out), 0.5 where the turnaround
# needs more, as a person scripting it would.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/native}
turnarounds=${TURNAROUNDS:-30 150 400}
baud=9600
rounds=60
mb_rounds=20
meters=(1 100 247)
# The device's two reads, from the suite's register map: first register and count of each.
read -r main_at main_count energy_at energy_count < <(PYTHONPATH=tests/e2e /usr/bin/python3 -c '
import harness
print(harness.SCALED[0][1], len(harness.SCALED), harness.ENERGY[0][1], 2 * len(harness.ENERGY))')
bash scripts/install-deps.sh tools bench-paced >/dev/null
cmake --build "$build" -j "${PK36_JOBS:-4}" --target pk36-poll pk36 >/dev/null
poll=${POLL:-$build/pk36-poll}
stamp=$(/usr/bin/python3 scripts/figures.py stamp scripts/bench-paced.sh)

work=$(mktemp -d)
line_pid=""
stop_line() {
  if [ -n "$line_pid" ]; then kill "$line_pid" 2>/dev/null || true; wait "$line_pid" 2>/dev/null || true; fi
  line_pid=""
}
trap 'stop_line; rm -rf "$work"' EXIT

# Starts the line with the meters at a turnaround; the tool's end is $work/tool.
start_line() {
  /usr/bin/python3 -c 'import json, sys
print(json.dumps({a: {"registers": {sys.argv[1]: 2301}, "turnaround_ms": float(sys.argv[2])}
                  for a in sys.argv[3:]}))' "$main_at" "$1" "${@:2}" >"$work/layout.json"
  rm -f "$work/log" "$work/ready"
  /usr/bin/python3 tests/e2e/paced_line.py --layout "$work/layout.json" --link "$work/tool" \
    --log "$work/log" </dev/null >"$work/ready" 2>"$work/line-err" &
  line_pid=$!
  for _ in $(seq 400); do grep -q ready "$work/ready" 2>/dev/null && return; sleep 0.05; done
  echo "bench-paced: the paced line did not start: $(cat "$work/line-err")" >&2
  exit 1
}

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# From the line's log: the tool's requests' silence before them (min / median)
# in ms, the bytes garbled on the wire, and rounds a second between the first
# request and the last byte (with $1 rounds).
wire_figures() {
  /usr/bin/python3 - "$work/log" "${1:-0}" <<'EOF'
import json, statistics, sys
log = [json.loads(l) for l in open(sys.argv[1])]
silences = [e["silence_ms"] for e in log if e["from"] == "tool" and e["silence_ms"] is not None]
garbled = sum(e["garbled"] for e in log)
text = f"{min(silences):.2f} / {statistics.median(silences):.2f} ms" if silences else "-"
rounds = int(sys.argv[2])
span = (log[-1]["end_ms"] - log[0]["start_ms"]) / 1000 if log else 0
rate = f"{rounds / span:.2f}" if rounds and span else "-"
print(f"{text}|{garbled}|{rate}")
EOF
}

mbpoll_once() {  # slave, first register, count, time-out in s
  mbpoll -m rtu -b "$baud" -P none -a "$1" -0 -r "$2" -c "$3" -t 4 -1 -o "$4" "$work/tool" >/dev/null 2>&1
}

scan_row() {
  local turnaround=$1 t0 t1 tool_s found summary figures mb_o mb_found=0 mb_s
  start_line "$turnaround" "${meters[@]}"
  t0=$(now)
  "$poll" --rtu "$work/tool" --baud "$baud" --scan 1-247 >"$work/scan.txt" 2>"$work/scan-err" || true
  t1=$(now)
  tool_s=$(seconds "$t0" "$t1")
  found=$(grep -c ': answered' "$work/scan.txt" || true)
  summary=$(tail -n 1 "$work/scan.txt")
  stop_line
  figures=$(wire_figures)
  mb_o=$(awk -v t="$turnaround" 'BEGIN { print (t < 180 ? 0.2 : 0.5) }')
  start_line "$turnaround" "${meters[@]}"
  t0=$(now)
  for a in $(seq 1 247); do mbpoll_once "$a" "$main_at" 1 "$mb_o" && mb_found=$((mb_found + 1)); done
  t1=$(now)
  mb_s=$(seconds "$t0" "$t1")
  stop_line
  echo "| $turnaround ms | ${tool_s} s | $found of ${#meters[@]} | $(cut -d'|' -f1 <<<"$figures") | $(cut -d'|' -f2 <<<"$figures") | ${mb_s} s (-o $mb_o) | $mb_found of ${#meters[@]} |" >>"$scan_table"
  echo "scan at $turnaround ms: ${tool_s} s, $summary; mbpoll ${mb_s} s, $mb_found found" >&2
}

# The wire's limit for a round of the two reads: each request (8 bytes),
# its reply (5 + 2 x count bytes) and the turnaround; with RTU's 3.5
# characters of silence before each request too.
wire_limit() {  # turnaround ms, silence chars
  awk -v t="$1" -v s="$2" -v b="$baud" -v m="$main_count" -v e="$energy_count" 'BEGIN {
    request = 8; reply_head = 5  # slave, function, byte count and the CRC
    bytes = 2 * (request + reply_head) + 2 * (m + e); printf "%.2f", 1 / ((bytes + 2 * s) * 10 / b + 2 * t / 1000) }'
}

polling_row() {
  local turnaround=30 figures t0 t1 mb_rate limit strict rate
  start_line "$turnaround" 1
  "$poll" --rtu "$work/tool" --baud "$baud" --slave 1 --rounds "$rounds" --interval 0 --quiet \
    --summary 2>"$work/poll-err" || true
  stop_line
  figures=$(wire_figures "$rounds")
  rate=$(cut -d'|' -f3 <<<"$figures")
  limit=$(wire_limit "$turnaround" 0)
  strict=$(wire_limit "$turnaround" 3.5)
  start_line "$turnaround" 1
  t0=$(now)
  for _ in $(seq "$mb_rounds"); do mbpoll_once 1 "$main_at" "$main_count" 0.2 || true
    mbpoll_once 1 "$energy_at" "$energy_count" 0.2 || true; done
  t1=$(now)
  stop_line
  mb_rate=$(awk -v n="$mb_rounds" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", n / (b - a) }')
  echo "| $turnaround ms | $rate | $limit ($(awk -v r="$rate" -v l="$limit" 'BEGIN { printf "%.1f", 100 * r / l }') %) | $strict | $(cut -d'|' -f1 <<<"$figures") | $(cut -d'|' -f2 <<<"$figures") | $mb_rate |" >>"$poll_table"
}

scan_table="$work/scan.md"
poll_table="$work/poll.md"
echo "| turnaround | pk36-poll --scan 1-247 | found | silence before a request (min / median) | bytes garbled | mbpoll loop | mbpoll found |" >"$scan_table"
echo "|---:|---:|---:|---:|---:|---:|---:|" >>"$scan_table"
for t in $turnarounds; do scan_row "$t"; done
echo "| turnaround | pk36-poll rounds/s | the wire's limit | with RTU's silence | silence before a request (min / median) | bytes garbled | mbpoll loop rounds/s |" >"$poll_table"
echo "|---:|---:|---:|---:|---:|---:|---:|" >>"$poll_table"
polling_row

table="$work/paced.md"
{
  echo "$stamp $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; pk36-poll at $baud 8N1, meters at ${meters[*]}; mbpoll $(dpkg-query -W -f='${Version}' mbpoll)."
  echo
  cat "$scan_table"
  echo
  echo "Polling one meter, $rounds rounds at --interval 0 (mbpoll: $mb_rounds rounds of its two reads, one process each):"
  echo
  cat "$poll_table"
} >"$table"

mkdir -p bench/results
mv "$table" bench/results/
/usr/bin/python3 scripts/figures.py refresh
cat bench/results/paced.md
