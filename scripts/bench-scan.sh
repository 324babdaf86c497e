#!/usr/bin/env bash
# The scan benchmark: pk36-poll --scan 1-247 over RTU against a pymodbus
# meter on a socat pty pair, at 9600 and 19200 8N1, beside its floor and a
# shell loop of mbpoll asking the same addresses:
#   scripts/bench-scan.sh [RUNS]
# BUILD_DIR (default build/native) holds pk36-poll (POLL=FILE measures
# another one). Writes bench/results/scan.md (committed), headed by the
# commit, the date and the machine's load, and copies it into BENCHMARKS.md
# (scripts/figures.py refresh). Meters answer at
# 1, 100 and 247 (the scan learns their answer time at once), then at 247
# alone (it waits for a meter of unknown speed at each silent address). Not
# a test: nothing is asserted; a meter the scan missed is reported.
# mbpoll runs with -o 0.2 (a 200 ms time-out, the tool's old fixed wait
# plus the request), as a person scripting it would; its default is 1 s.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/native}
runs=${1:-1}
bash scripts/install-deps.sh tools e2e bench-scan >/dev/null
cmake --build "$build" -j "${PK36_JOBS:-4}" --target pk36-poll pk36 >/dev/null
poll=${POLL:-$build/pk36-poll}
stamp=$(/usr/bin/python3 scripts/figures.py stamp scripts/bench-scan.sh)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The meters' layout for meter_server.py: register 70 of each address given.
layout() {
  local sep=""
  printf '{'
  for m in "$@"; do printf '%s"%d": {"registers": {"70": 2301}}' "$sep" "$m"; sep=", "; done
  printf '}\n'
}

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Starts the pair and the meter at a baud rate; the tool's end is $work/tool.
start_line() {
  rm -f "$work/meter" "$work/tool" "$work/ready"
  socat "pty,raw,echo=0,link=$work/meter" "pty,raw,echo=0,link=$work/tool" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -e "$work/meter" ] && [ -e "$work/tool" ] && break; sleep 0.05; done
  /usr/bin/python3 tests/e2e/meter_server.py --layout "$work/layout.json" --rtu "$work/meter" \
    --baud "$1" </dev/null >"$work/ready" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 400); do grep -q ready "$work/ready" 2>/dev/null && return; sleep 0.05; done
  echo "bench-scan: the meter did not start" >&2
  exit 1
}

stop_line() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

table="$work/table.md"
{
  echo "| baud | meters at | pk36-poll --scan 1-247 | its floor | mbpoll loop (-o 0.2) | meters found (tool / mbpoll) | answer time (median) |"
  echo "|---:|---|---:|---:|---:|---:|---:|"
} >"$table"

for baud in 9600 19200; do
  for meters_at in "1 100 247" "247"; do
  read -r -a meters <<<"$meters_at"
  layout "${meters[@]}" >"$work/layout.json"
  expected=$(echo "$meters_at" | sed 's/ /, /g')
  for run in $(seq "$runs"); do
    start_line "$baud"
    # The meter's answer time: the median of the tool's response times for a round.
    answer_ms=$("$poll" --rtu "$work/tool" --baud "$baud" --slave "${meters[0]}" --rounds 20 --interval 0 \
      --quiet --summary 2>&1 | sed -n 's/^response times: .*median \([0-9.]*\) ms.*/\1/p')

    t0=$(now)
    "$poll" --rtu "$work/tool" --baud "$baud" --scan 1-247 >"$work/scan.txt" || true
    t1=$(now)
    tool_s=$(seconds "$t0" "$t1")
    summary=$(tail -n 1 "$work/scan.txt")
    tool_found=$(grep -c ': answered' "$work/scan.txt" || true)
    case "$summary" in
      *"answered ($expected)"*) ;;
      *) echo "bench-scan: the scan at $baud missed a meter: $summary" >&2 ;;
    esac

    # Each address costs at least its request (8 bytes of 10 bits) and a meter's turnaround.
    floor_s=$(awk -v b="$baud" -v t="$answer_ms" 'BEGIN { printf "%.2f", 247 * (8 * 10 / b + t / 1000) }')

    mb_s="-"
    mb_found="-"
    if [ "${#meters[@]}" -gt 1 ]; then
    t0=$(now)
    mb_found=0
    for a in $(seq 1 247); do
      if mbpoll -m rtu -b "$baud" -P none -a "$a" -0 -r 70 -c 1 -t 4 -1 -o 0.2 "$work/tool" \
        >/dev/null 2>&1; then
        mb_found=$((mb_found + 1))
      fi
    done
    t1=$(now)
    mb_s="$(seconds "$t0" "$t1") s"
    fi
    stop_line
    echo "| $baud | $expected | ${tool_s} s | ${floor_s} s | ${mb_s} | ${tool_found} / ${mb_found} of ${#meters[@]} | ${answer_ms} ms |" >>"$table"
    echo "baud $baud, meters at $expected, run $run: scan ${tool_s} s, floor ${floor_s} s, mbpoll ${mb_s}; found ${tool_found} / ${mb_found}; $summary"
  done
  done
done
{
  echo "$stamp" \
    "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the end; pymodbus" \
    "$(dpkg-query -W -f='${Version}' python3-pymodbus), socat $(dpkg-query -W -f='${Version}' socat)," \
    "mbpoll $(dpkg-query -W -f='${Version}' mbpoll)."
  echo
  cat "$table"
} >"$work/scan.md"
mkdir -p bench/results
mv "$work/scan.md" bench/results/
/usr/bin/python3 scripts/figures.py refresh
echo
cat bench/results/scan.md
