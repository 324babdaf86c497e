#!/usr/bin/env bash
# Builds pk36.so and the stand-in host, and runs the whole test suite: the
# native suite (the preset native, in BUILD_DIR, default build/native), then
# each further suite in its own script's default folder (scripts/README.md).
#
# Every suite runs, also after one has failed, so that one run shows every
# failure; PK36_FAIL_FAST=1 stops at the first failed suite instead. Each
# suite's output comes to the screen as it goes and into
# build/test-logs/SUITE.log. The run ends with one summary: each suite, its
# time, passed or FAILED (with its log), and the counts of its last ctest
# run. The exit status is 0 when every suite passed, else 1.
set -euo pipefail
cd "$(dirname "$0")/.."

# Everything the whole run needs, installed once before any suite (each
# suite's script still asks for its own, which is then only a check): no suite
# can stop on a missing package, or on another apt's lock, half an hour in.
bash scripts/install-deps.sh tools e2e musl musl-toolchain board-libs board-vm fuzz

# Further suites, each in a script of its own: the suite without
# optimisation (Debug), the board build (musl, soft float, MinSizeRel; its
# toolchain from the cache or built first) under qemu-mipsel and its fault
# soak, the same on an emulated 24Kc board with a real kernel, pk36-poll
# through that board's UART, sanitizers (RelWithDebInfo), fuzzing, the native
# fault soak.
suites=(native debug mipsel soak-board board-vm uart-board sanitizers fuzz soak)
logs=build/test-logs
mkdir -p "$logs"
declare -A took outcome
failed=0 begin=$SECONDS

for suite in "${suites[@]}"; do
  if [ "$failed" -gt 0 ] && [ "${PK36_FAIL_FAST:-0}" = 1 ]; then
    outcome[$suite]="not run"
    continue
  fi
  echo "== suite: $suite"
  start=$SECONDS status=0
  if [ "$suite" = native ]; then
    bash scripts/preset.sh native 2>&1 | tee "$logs/$suite.log" || status=$?
  else
    (unset BUILD_DIR && bash "scripts/test-$suite.sh") 2>&1 | tee "$logs/$suite.log" || status=$?
  fi
  took[$suite]=$((SECONDS - start))
  if [ "$status" -eq 0 ]; then
    outcome[$suite]=passed
  else
    outcome[$suite]=FAILED
    failed=$((failed + 1))
  fi
  echo "== suite: $suite ${outcome[$suite]} in ${took[$suite]} s"
done

echo
echo "== summary: $((SECONDS - begin)) s; each suite's log is in $logs/"
for suite in "${suites[@]}"; do
  line=$(printf '  %-11s %6s  %-7s' "$suite" "${took[$suite]:+${took[$suite]} s}" "${outcome[$suite]}")
  counts=""
  [ ! -f "$logs/$suite.log" ] || counts=$(grep -E '^[0-9]+% tests passed' "$logs/$suite.log" | tail -n 1 || true)
  case "${outcome[$suite]}" in
    passed) line+="  $counts" ;;
    FAILED) line+="  ${counts:+$counts; }log: $logs/$suite.log" ;;
  esac
  echo "${line%"${line##*[! ]}"}"
done
if [ "$failed" -gt 0 ]; then
  echo "== $failed of ${#suites[@]} suites FAILED"
  exit 1
fi
echo "== all ${#suites[@]} suites passed"
