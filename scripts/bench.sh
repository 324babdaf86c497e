#!/usr/bin/env bash
# Runs every benchmark of pk36.so and writes the figures:
#   scripts/bench.sh [--quick] [--no-mipsel | --mipsel-size BYTES]
# The figures go to bench/results/ (committed), headed by the commit and the
# date they were measured at, and from there into BENCHMARKS.md
# (scripts/figures.py refresh):
#   bench.md         every figure, its floor, ratio and target
#   stack-x86_64.md  the thread stack each entry point takes (tests/stack/pk36_stack)
# BUILD_DIR (default build/bench; scripts/README.md) holds the build;
# BUILD_DIR/bench-results/ gets what they are made from
#   figures.md       bench.md without its heading
#   timings.json     Google Benchmark's medians; timings.txt its console report
#   callgrind/       one callgrind dump per case; profiles/ their per-function costs
#   memory-mipsel.md memory per device on the target's ABI (BUILD_DIR/board/ holds that build)
# --quick takes one short timing run instead of five; --no-mipsel skips both
# mipsel figures; --mipsel-size BYTES takes the library's size as measured
# elsewhere (scripts/size-mipsel.sh builds in build/board-size).
# Not part of the test suite: nothing here is asserted, everything is reported.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/bench}
jobs=${PK36_JOBS:-$(nproc)}
# The scripts run from here build in their own default folders.
unset BUILD_DIR
repetitions=5
min_time=0.5
mipsel=measure
mipsel_size=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) repetitions=1; min_time=0.1; shift ;;
    --no-mipsel) mipsel=skip; shift ;;
    --mipsel-size) mipsel=given; mipsel_size="$2"; shift 2 ;;
    *) echo "usage: [BUILD_DIR=DIR] $0 [--quick] [--no-mipsel | --mipsel-size BYTES]" >&2; exit 2 ;;
  esac
done

# The source and the time the figures are of: before anything is built.
stamp=$(python3 scripts/figures.py stamp scripts/bench.sh)
bash scripts/install-deps.sh bench

echo "== build ($build, RelWithDebInfo)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPK36_BUILD_BENCH=ON -DPK36_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target pk36 pk36_bench pk36_figures pk36_stack >/dev/null
figures="$build/bench/pk36_figures"
if [ ! -x "$figures" ]; then
  echo "bench.sh: the benchmarks were not built (is Google Benchmark installed?)" >&2
  exit 1
fi

out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out/callgrind" "$out/profiles"

echo "== instructions per operation (callgrind)"
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind/callgrind.out.%p" \
  "$figures" callgrind 2>"$out/callgrind/valgrind.log"
for dump in "$out"/callgrind/callgrind.out.*.*; do
  name=$(sed -n 's/^desc: Trigger: Client Request: case \([^ ]*\) .*/\1/p' "$dump")
  [ -n "$name" ] || continue
  callgrind_annotate --threshold=100 --inclusive=yes "$dump" >"$out/profiles/$name.inclusive.txt" 2>/dev/null
  callgrind_annotate --threshold=100 --inclusive=no "$dump" >"$out/profiles/$name.self.txt" 2>/dev/null
done

echo "== timings (Google Benchmark, $repetitions repetition(s))"
"$build/bench/pk36_bench" \
  --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out/timings.json" --benchmark_out_format=json 2>"$out/timings.txt"

# The target: memory per device on its 32-bit ABI (pk36_figures built for
# mipsel, run under qemu-mipsel), and the size of the shipped library.
size_args=()
if [ "$mipsel" != skip ]; then
  echo "== memory per device on the board build (musl, under qemu-mipsel)"
  BUILD_DIR="$build/board" bash scripts/bench-board.sh --memory-only >"$out/memory-mipsel.md"
fi
if [ "$mipsel" = measure ]; then
  echo "== size of the mipsel pk36.so (scripts/size-mipsel.sh)"
  mipsel_size=$(bash scripts/size-mipsel.sh | sed -n 's/.*: \([0-9][0-9]*\) bytes$/\1/p' | tail -n 1)
fi
[ -z "$mipsel_size" ] || size_args=(--mipsel-size "$mipsel_size")

echo "== figures"
{
  echo "### Machine and source"
  echo
  echo "- CPU: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores visible"
  echo "- Memory: $(free -h | awk '/^Mem:/ {print $2}'); kernel $(uname -sr)"
  echo "- Compiler: $(g++ --version | head -n 1); build type RelWithDebInfo (-O2 -g), hardening on"
  echo "- Libraries: $(dpkg-query -W -f='${Package} ${Version}, ' libjsoncpp-dev libboost-date-time-dev libbenchmark-dev valgrind 2>/dev/null | sed 's/, $//')"
  echo "- Load average at the start of the report: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "- Timings: the median of $repetitions repetition(s) of at least ${min_time} s (wall time: they move with the machine's load; instruction counts do not)"
  echo
  "$figures" report --callgrind "$out/callgrind" --timings "$out/timings.json" "${size_args[@]}"
  [ ! -f "$out/memory-mipsel.md" ] || cat "$out/memory-mipsel.md"
} >"$out/figures.md"

echo "== thread stack (pk36_stack)"
"$build/tests/pk36_stack" >"$out/stack.txt"

results=bench/results
mkdir -p "$results"
{
  echo "$stamp"
  echo
  cat "$out/figures.md"
} >"$out/bench.md"
{
  echo "$stamp"
  echo
  echo "x86_64, glibc, RelWithDebInfo; \`$build/tests/pk36_stack\`, bytes of its thread's stack:"
  echo
  echo '```text'
  cat "$out/stack.txt"
  echo '```'
} >"$out/stack-x86_64.md"
# Both at once, and only once both are measured: a run cut short leaves the
# committed figures as they were.
mv "$out/bench.md" "$out/stack-x86_64.md" "$results/"
python3 scripts/figures.py refresh
echo "bench.sh: figures in $results/bench.md and $results/stack-x86_64.md, copied into BENCHMARKS.md"
