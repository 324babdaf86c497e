#!/usr/bin/env bash
# pk36-poll end to end through a UART on the emulated board: the board build's
# packages installed in the board root, booted with a real MIPS kernel
# (scripts/board-vm.sh), its ttyS1 (16550) wired to a pseudo-terminal where
# the pymodbus meter answers as RTU at 9600 8N1 (tests/board/uart_e2e.py).
#   BUILD_DIR=DIR scripts/test-uart-board.sh      (default build/board; scripts/README.md)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh e2e board-vm
build=${BUILD_DIR:-build/board}
jobs=${PK36_JOBS:-$(nproc)}
if [ ! -d "$build/installed-root" ]; then
  BUILD_DIR="$build" bash scripts/test-mipsel.sh
fi
cmake --build "$build" -j "$jobs" --target board_installed_root >/dev/null
PYTHONPATH="$PWD/tests/e2e" /usr/bin/python3 tests/board/uart_e2e.py "$build/installed-root"
