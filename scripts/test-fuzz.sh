#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the preset fuzz; BUILD_DIR, default build/fuzz),
# runs each once over its seed corpus in fuzz/corpus/<target>/ (the preset's
# ctest cases), then each for a bounded time, starting from those seeds.
#   PK36_FUZZ_SECONDS  time per target (default 60; request_text, whose
#                      inputs are short texts, half of it)
# New inputs go to BUILD_DIR/corpus/<target>/; an input that fails is kept
# as BUILD_DIR/artifacts/<target>-crash-* and fails the run. The targets
# that run their inputs on a small thread stack report its deepest use.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${PK36_FUZZ_SECONDS:-60}
targets=(device_io_control init_setting load_from_cache request_text sequence)
# The bench tool's readers of a replay, a settings file and the command line,
# its judge of the line's bytes and its reader of a lock file's PID.
targets+=(replay settings_file options line_judge lock_text)
# A target's dictionary: JSON's tokens and comment forms for those that read
# JSON text, the options for the command line, a recording's words.
declare -A dict=([device_io_control]=fuzz/json.dict [request_text]=fuzz/json.dict
  [settings_file]=fuzz/json.dict [options]=fuzz/options.dict [replay]=fuzz/replay.dict)
declare -A time_of=([request_text]=$(((seconds + 1) / 2)))

bash scripts/install-deps.sh fuzz

build=${BUILD_DIR:-build/fuzz}
jobs=${PK36_JOBS:-$(nproc)}
bash scripts/preset.sh fuzz

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export PK36_FUZZ_STACK_REPORT=1

mkdir -p "$build/artifacts" "$build/logs"
run_target() {
  local target=$1
  mkdir -p "$build/corpus/$target"
  local options=(-max_total_time="${time_of[$target]:-$seconds}")
  if [ -n "${dict[$target]:-}" ]; then options+=(-dict="${dict[$target]}"); fi
  "$build/fuzz/fuzz_$target" "${options[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$build/logs/$target.log" 2>&1
}

report() {
  local target=$1 status=$2
  if [ "$status" -eq 0 ]; then
    echo "== fuzz: $target clean, $(awk '/^stat::number_of_executed_units/ {print $2}' \
      "$build/logs/$target.log") runs$(awk '/^deepest stack use/ {
        printf ", stack %s of %s bytes", $7, $9 }' "$build/logs/$target.log")"
  else
    echo "== fuzz: $target FAILED (log: build/fuzz/logs/$target.log)"
    tail -n 40 "$build/logs/$target.log"
    failed=1
  fi
}

failed=0
echo "== fuzz: ${#targets[@]} targets, ${seconds}s each"
if [ "$jobs" -ge "${#targets[@]}" ]; then
  # A core for each: side by side.
  declare -A pids
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids[$target]=$!
  done
  for target in "${targets[@]}"; do
    status=0
    wait "${pids[$target]}" || status=$?
    report "$target" "$status"
  done
else
  for target in "${targets[@]}"; do
    status=0
    run_target "$target" || status=$?
    report "$target" "$status"
  done
fi
exit "$failed"
