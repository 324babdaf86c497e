#!/usr/bin/env bash
# pk36-poll end to end through a UART on the emulated board: the board build's
# packages installed in the board root, booted with a real MIPS kernel
# (scripts/board-vm.sh), its ttyS1 (16550) wired to a pseudo-terminal where
# the pymodbus meter answers as RTU at 9600 8N1 (tests/board/uart_e2e.py).
#   scripts/test-uart-board.sh [BUILD_DIR]      (default build/board)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh e2e board-vm
build=${1:-build/board}
if [ ! -d "$build/installed-root" ]; then
  bash scripts/test-mipsel.sh "$build"
fi
cmake --build "$build" -j "${PK36_JOBS:-$(nproc)}" --target board_installed_root >/dev/null
PYTHONPATH="$PWD/tests/e2e" /usr/bin/python3 tests/board/uart_e2e.py "$build/installed-root"
