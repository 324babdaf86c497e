#!/usr/bin/env bash
# Figures of the board build (musl, soft float, mips32r2/24kc), on the
# board's ISA under qemu-mipsel:
#   scripts/bench-board.sh [--memory-only]
# - the stripped size of the shipped pk36.so (scripts/size-mipsel.sh);
# - memory per device with musl's allocator (pk36_figures memory);
# - instructions per poll round, rebuild and code-801 request: qemu logs one
#   line per executed instruction (-singlestep -d exec,nochain); two runs of
#   a case with N and 2N iterations differ by N iterations' instructions,
#   start-up and set-up cancelling out;
# - the thread stack each entry point takes (tests/stack/pk36_stack).
# Writes bench/results/board.md and bench/results/stack-board.md (committed),
# headed by the commit and the date they were measured at, copies them into
# BENCHMARKS.md (scripts/figures.py refresh) and prints the first; BUILD_DIR
# (default build/board-bench; scripts/README.md) holds the build.
# --memory-only prints the memory table alone and writes nothing. Nothing
# here is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/board-bench}
jobs=${PK36_JOBS:-$(nproc)}
# The scripts run from here build in their own default folders.
unset BUILD_DIR
memory_only=no
while [ $# -gt 0 ]; do
  case "$1" in
    --memory-only) memory_only=yes; shift ;;
    *) echo "usage: [BUILD_DIR=DIR] $0 [--memory-only]" >&2; exit 2 ;;
  esac
done

# The source and the time the figures are of: before anything is built.
stamp=$(python3 scripts/figures.py stamp scripts/bench-board.sh)
bash scripts/install-deps.sh musl >&2
toolchain=$(bash scripts/musl-toolchain.sh | tail -n 1)
mkdir -p "$build"
build=$(realpath "$build")
bash scripts/board-root.sh "$toolchain" "$build/root" >/dev/null
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mipsel.cmake \
  -DPK36_TOOLCHAIN_ROOT="$toolchain" -DPK36_TARGET_RUNTIME="$build/root" -DPK36_TARGET_LIBRARY_PATH= \
  -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DPK36_BUILD_TESTS=ON -DPK36_BUILD_TOOLS=OFF -DPK36_BUILD_FUZZ=OFF -DPK36_BUILD_BENCH=ON >/dev/null
targets=(pk36 pk36_figures)
[ "$memory_only" = yes ] || targets+=(pk36_stack)
cmake --build "$build" -j "$jobs" --target "${targets[@]}" >/dev/null

qemu=(qemu-mipsel -L "$build/root" -cpu 24KEc)
figures="$build/bench/pk36_figures"
memory=$("${qemu[@]}" "$figures" memory "(board build: musl, soft float, MinSizeRel, under qemu-mipsel -cpu 24KEc)")
if [ "$memory_only" = yes ]; then
  echo "$memory"
  exit 0
fi

instructions() { # CASE N
  "${qemu[@]}" -singlestep -d exec,nochain -D /dev/stderr "$figures" run "$1" "$2" 2>&1 >/dev/null |
    grep -c '^Trace'
}
per_op() { # CASE N
  local a b
  a=$(instructions "$1" "$2")
  b=$(instructions "$1" $(($2 * 2)))
  echo $(((b - a) / $2))
}

size=$(bash scripts/size-mipsel.sh | sed -n 's/.*: \([0-9][0-9]*\) bytes$/\1/p' | tail -n 1)
# The round's floor holds the same host calls as the round: their
# difference is the plug-in's own cost, whatever the stand-in host costs.
round=$(per_op round 200)
round_floor=$(per_op round_floor 200)
results=bench/results
mkdir -p "$results"
{
  echo "$stamp"
  echo
  echo "Stripped pk36.so for the board (\`scripts/size-mipsel.sh\`): $size bytes ($(awk "BEGIN {printf \"%.1f\", $size / 1024}") KiB)."
  echo
  echo "| case | instructions per operation (MIPS32r2, musl, soft float, under qemu) |"
  echo "|---|---:|"
  echo "| \`round\`: poll round, RoundDone included | $round |"
  echo "| \`round_floor\`: its host calls (the stand-in host's), clock and copies | $round_floor |"
  echo "| the round's own cost beyond its floor (\`round\` − \`round_floor\`) | $((round - round_floor)) |"
  for c in "rebuild_803 100" "snapshot_803 100" "rebuild_801 50" "snapshot_801 50"; do
    set -- $c
    echo "| \`$1\` | $(per_op "$1" "$2") |"
  done
  echo
  echo "$memory"
} >"$build/board.md"
{
  echo "$stamp"
  echo
  echo "The board build (musl, soft float, MinSizeRel) under \`qemu-mipsel -cpu 24KEc\`; \`pk36_stack\`, bytes of its thread's stack:"
  echo
  echo '```text'
  "${qemu[@]}" "$build/tests/pk36_stack"
  echo '```'
} >"$build/stack-board.md"
# Both at once, and only once both are measured: a run cut short leaves the
# committed figures as they were.
mv "$build/board.md" "$build/stack-board.md" "$results/"
python3 scripts/figures.py refresh
cat "$results/board.md"
