#!/usr/bin/env bash
# Instructions per poll round of pk36-poll's output modes, from callgrind:
#   BUILD_DIR=DIR scripts/bench-poll-rounds.sh     (default build/native)
# Each mode runs against the simulated meter with --interval 0, the table on
# a 100x40 pseudo-terminal (TERM xterm-256color, UTF-8), the streams to
# /dev/null; a run of 110 rounds less one of 10, over 100, is the figure, so
# start-up and the first frame are left out. Writes bench/results/poll-rounds.md
# (committed), headed by the commit and the date, copies it into BENCHMARKS.md
# (scripts/figures.py refresh) and prints it; nothing here is asserted.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build/native}
tool="$build/pk36-poll"
[ -x "$tool" ] || { echo "no $tool: build it first (cmake --build --preset native)" >&2; exit 1; }
command -v valgrind >/dev/null || bash scripts/install-deps.sh bench >&2
stamp=$(python3 scripts/figures.py stamp scripts/bench-poll-rounds.sh)
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-poll-rounds.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Total instructions of one run: callgrind_out rounds mode...
count() {
  local out="$work/callgrind.$1.$2" rounds=$1 mode=$2
  local run=(valgrind --tool=callgrind --callgrind-out-file="$out" "$tool" --interval 0
             --rounds "$rounds")
  case "$mode" in
    table) python3 - "${run[@]}" <<'EOF'
import fcntl, os, pty, struct, sys, termios
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 100, 0, 0))
    os.execvpe(sys.argv[1], sys.argv[1:], {"PATH": os.environ["PATH"],
               "TERM": "xterm-256color", "LANG": "C.UTF-8"})
while True:
    try:
        if not os.read(fd, 65536):
            break
    except OSError:
        break
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
EOF
      ;;
    *) "${run[@]}" "--$mode" >/dev/null 2>"$work/log.$rounds.$mode" ;;
  esac
  sed -n 's/^summary: //p' "$out"
}

{
  echo "$stamp"
  echo
  echo "| mode | instructions per round |"
  echo "|---|---:|"
  for mode in table json json-rounds csv quiet; do
    short=$(count 10 "$mode")
    long=$(count 110 "$mode")
    label="--$mode"
    [ "$mode" != table ] || label="the table"
    printf '| %s | %s |\n' "$label" "$(( (long - short) / 100 ))"
  done
} >"$work/poll-rounds.md"
mkdir -p bench/results
mv "$work/poll-rounds.md" bench/results/
python3 scripts/figures.py refresh
cat bench/results/poll-rounds.md
