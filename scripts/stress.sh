#!/usr/bin/env bash
# Runs chosen ctest cases N times in a row on K cores, with a competing load
# on the same cores, to find the tests whose result depends on the machine's
# speed. Not run by the CI or scripts/test.sh.
#
#   bash scripts/stress.sh [-n N] [-k K | --cpus LIST] [--load L] (-L LABEL | -R REGEX)...
#
#   -n N         runs (default 20)
#   -k K         the first K cores this process may use (default 2); or
#   --cpus LIST  those cores, as taskset takes them (0,1 or 4-7)
#   --load L     competing busy processes per core (default 1; 0 for none),
#                pinned to the same cores and started before the first run
#   -L LABEL, -R REGEX, -E REGEX   which cases, as ctest takes them
#                (e.g. -L e2e, -R '^e2e\.terminal$'; none: the whole suite)
#
# The build is BUILD_DIR (default build/native, the preset native, built
# first when it is not there). ctest runs with K jobs under taskset. One line
# per run: its number, passed or FAILED, its time, and for a failed run the
# failed cases and the run's log (BUILD_DIR/stress/run-N.log); then the
# counts and the times (least, median, most). Exit status 1 when any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=20 cores=2 cpus="" load=1
select=()
usage() {
  sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs=$2; shift 2 ;;
    -k) cores=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    -L | -R | -E) select+=("$1" "$2"); shift 2 ;;
    -h | --help) usage ;;
    *) echo "stress: unknown argument '$1'" >&2; usage ;;
  esac
done
if [ -z "$cpus" ]; then
  # The first K of the cores this process may run on.
  cpus=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }' | head -n "$cores" | paste -sd,)
fi
jobs=$(taskset -c "$cpus" nproc)

build=${BUILD_DIR:-build/native}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  cmake --preset native -B "$build" >/dev/null
  cmake --build "$build" -j "${PK36_JOBS:-$(nproc)}" >/dev/null
fi
mkdir -p "$build/stress"

load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_load EXIT
for ((i = 0; i < load * jobs; i++)); do
  taskset -c "$cpus" bash -c 'while :; do :; done' &
  load_pids+=($!)
done

echo "stress: ${select[*]:-the whole suite} of $build, $runs runs on cores $cpus" \
  "(ctest -j $jobs) beside $((load * jobs)) busy processes there"
times=() failures=0
for ((run = 1; run <= runs; run++)); do
  log="$build/stress/run-$run.log"
  start=$(date +%s.%N)
  status=0
  taskset -c "$cpus" ctest --test-dir "$build" "${select[@]}" -j "$jobs" --output-on-failure \
    >"$log" 2>&1 || status=$?
  took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  times+=("$took")
  counts=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n 1 || true)
  if [ "$status" -eq 0 ]; then
    printf 'run %2d/%d: passed in %6.1f s  %s\n' "$run" "$runs" "$took" "$counts"
  else
    failures=$((failures + 1))
    failed=$(sed -En 's/^[[:space:]]*[0-9]+ - (.*) \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception).*/\1/p' "$log" | paste -sd' ')
    printf 'run %2d/%d: FAILED in %6.1f s  %s; failed: %s; log: %s\n' "$run" "$runs" "$took" \
      "$counts" "${failed:-?}" "$log"
  fi
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
printf 'stress: %d of %d runs passed; times %.1f s least, %.1f s median, %.1f s most\n' \
  "$((runs - failures))" "$runs" "$(head -n 1 <<<"$sorted")" \
  "$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")" "$(tail -n 1 <<<"$sorted")"
[ "$failures" -eq 0 ]
