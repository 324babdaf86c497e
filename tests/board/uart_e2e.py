#!/usr/bin/python3
"""pk36-poll on the emulated board, through its second UART: the board's
/dev/ttyS1 (a 16550 under the board's own kernel) is wired to a
pseudo-terminal here, where the pymodbus meter answers as RTU at 9600 8N1,
and at the end the suite's paced line (tests/e2e/paced_line.py) plays two
meters on it, so that the board's build meets the same wire.

One boot runs the board's side (the shell lines below) while this side
plays the meter: it serves the registers, checks each write through a
second client (the same registers over TCP), and stops and restarts the
meter when the board says so. The board's output comes back on its console;
the checks are made here, one line each.

    uart_e2e.py BOARD_ROOT          (PYTHONPATH holds tests/e2e)
"""

import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import harness
from harness import (PYTHON, SERVER, LineReader, PacedLine, expected_values, snapshot_values,
                     stop_process)
from paced_line import TOOL, byte_seconds, frame_gap

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "scripts", "board-vm.sh")
METER = {70: 2301, 71: 2205, 72: 2299, 73: 3984, 74: 3990, 75: 3979,
         76: 12345, 77: 1, 78: 65535, 79: 2760, 80: 2686, 81: 2488, 82: 7934,
         83: 892, 84: 868, 85: 804, 86: 2564, 87: 2900, 88: 2823, 89: 2614, 90: 8337,
         91: 998, 92: 5002, 93: 2, 94: 0x1234, 95: 0x8000, 96: 0, 97: 0, 98: 1000, 99: 0, 100: 7}
WRITTEN = {72: 2311, 99: 1, 100: 2}
KEYS = [k for k, _, _ in harness.SCALED] + [k for k, _ in harness.ENERGY]
BOOT_LIMIT = 600  # seconds: the bound of the whole run on the board

# The board's side. Each wait is bounded (300 x 0.2 s) and says when it ran out.
WAIT = 'n=0; until {cond}; do sleep 0.2; n=$((n+1)); [ $n -lt 300 ] || {{ echo "uart: gave up waiting: {what}"; break; }}; done'
BOARD = [
    "mkdir -p /var/lock",
    # A time-out no busy build machine reaches: the meter answers from here.
    'P="pk36-poll --rtu /dev/ttyS1 --baud 9600 --parity N --data-bits 8 --stop-bits 1 --timeout 5000"',
    'uptime() { cut -d" " -f1 /proc/uptime; }',
    # Every value through --json and --csv.
    'st=0; $P --json --rounds 2 --interval 0 >/tmp/j 2>/tmp/je || st=$?; echo "uart: json status $st"',
    'sed "s/^/uart-json: /" /tmp/j; sed "s/^/uart-json-err: /" /tmp/je',
    'st=0; $P --csv --rounds 2 --interval 0 >/tmp/c 2>/tmp/ce || st=$?; echo "uart: csv status $st"',
    'sed "s/^/uart-csv: /" /tmp/c; sed "s/^/uart-csv-err: /" /tmp/ce',
    # A single and a multiple write, then what the tool reads back.
    'st=0; $P --write 72=2311 --write 99=1,2 >/tmp/w 2>&1 || st=$?; echo "uart: write status $st"',
    'sed "s/^/uart-write: /" /tmp/w; echo "uart: writes done"',
    'st=0; $P --json --rounds 1 >/tmp/j 2>/tmp/je || st=$?; echo "uart: read-back status $st"',
    'sed "s/^/uart-read-back: /" /tmp/j',
    # The port's options on a 16550: no RS-485 mode, but modem lines.
    'st=0; $P --rs485 --rounds 1 >/tmp/x 2>&1 || st=$?; echo "uart: rs485 status $st"',
    'sed "s/^/uart-rs485: /" /tmp/x',
    'st=0; $P --rts-by-hand high --json --rounds 1 >/tmp/x 2>/tmp/xe || st=$?; echo "uart: rts status $st"',
    'sed "s/^/uart-rts: /" /tmp/x; sed "s/^/uart-rts-err: /" /tmp/xe',
    # The meter unplugged mid-run and back; then SIGTERM.
    '$P --json-rounds --interval 0.5 --summary >/tmp/r 2>/tmp/re & pid=$!',
    WAIT.format(cond='[ "$(grep -c \'"outcome":"completed"\' /tmp/r)" -ge 2 ]', what="two rounds"),
    'echo "uart: stop the meter"',
    WAIT.format(cond='grep -q \'"outcome":"failed"\' /tmp/r', what="a failed round"),
    WAIT.format(cond='[ "$(sed -n \'/"outcome":"failed"/,$p\' /tmp/r | grep -c \'"outcome":"failed"\')" -ge 2 ]',
                what="a second failed round"),
    'echo "uart: start the meter"',
    WAIT.format(cond='[ "$(sed -n \'/"outcome":"failed"/,$p\' /tmp/r | grep -c \'"outcome":"completed"\')" -ge 2 ]',
                what="rounds after the meter came back"),
    't0=$(uptime); kill -TERM $pid; st=0; wait $pid || st=$?',
    'echo "uart: sigterm status $st after $(awk -v a=$t0 \'{print $1 - a}\' /proc/uptime) s"',
    'sed "s/^/uart-rounds: /" /tmp/r; sed "s/^/uart-rounds-err: /" /tmp/re',
    # Ctrl-C while the tool waits out a long interval, and a second run on
    # the held port meanwhile.
    '$P --json --interval 30 --summary >/tmp/i 2>/tmp/ie & pid=$!',
    WAIT.format(cond="[ -s /tmp/i ]", what="the first round"),
    'st=0; $P --rounds 1 >/tmp/b 2>&1 || st=$?; echo "uart: second run status $st, holder $pid"',
    'sed "s/^/uart-busy: /" /tmp/b',
    't0=$(uptime); kill -INT $pid; st=0; wait $pid || st=$?',
    'echo "uart: sigint status $st after $(awk -v a=$t0 \'{print $1 - a}\' /proc/uptime) s"',
    'sed "s/^/uart-int-err: /" /tmp/ie',
    # The same wire as the suite's paced line: bytes at 9600 8N1's pace, meters
    # at 1 and 3 after their turnaround; the tool's default time-out.
    'echo "uart: pace the line"',
    'Q="pk36-poll --rtu /dev/ttyS1 --baud 9600"',
    WAIT.format(cond="$Q --rounds 1 --quiet 2>/dev/null", what="the paced line"),
    'st=0; $Q --json --rounds 3 --interval 0 >/tmp/p 2>/tmp/pe || st=$?; echo "uart: paced status $st"',
    'sed "s/^/uart-paced: /" /tmp/p; sed "s/^/uart-paced-err: /" /tmp/pe',
    'st=0; $Q --scan 1-4 >/tmp/s 2>&1 || st=$?; echo "uart: paced-scan status $st"',
    'sed "s/^/uart-paced-scan: /" /tmp/s',
]
PACED_METERS = [1, 3]
PACED_TURNAROUND_MS = 30


class Meter:
    """The pymodbus meter on the board's UART, its registers also over TCP."""

    def __init__(self, tty, layout):
        self.proc = subprocess.Popen(
            [PYTHON, SERVER, "--layout", layout, "--rtu", tty, "--baud", "9600",
             "--also-tcp-port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.out = LineReader(self.proc.stdout)
        self.port = int(re.match(r"ready port=(\d+)", self.out.next()).group(1))

    def registers(self, address, count):
        from pymodbus.client import ModbusTcpClient
        client = ModbusTcpClient("127.0.0.1", port=self.port)
        client.connect()
        try:
            return client.read_holding_registers(address, count, slave=1).registers
        finally:
            client.close()

    def stop(self):
        stop_process(self.proc)


class Checks:
    def __init__(self):
        self.failures = 0

    def that(self, ok, what, detail=""):
        print(("ok:   " if ok else "FAIL: ") + what + ("" if ok else f": {detail}"), flush=True)
        self.failures += 0 if ok else 1


def lines_of(console, prefix):
    return [l[len(prefix):] for l in console if l.startswith(prefix)]


def status_of(console, step):
    found = [l for l in console if l.startswith(f"uart: {step} status ")]
    return found[-1].split()[3].rstrip(",") if found else None


def csv_matches(header, row, values):
    """Each value's cell, as printed, is the expected value rounded to its digits."""
    for key, cell in zip(KEYS, row[2:2 + len(KEYS)]):
        digits = len(cell.split(".")[1]) if "." in cell else 0
        if abs(float(cell) - values[key]) > 0.5 * 10 ** -digits + 1e-9:
            return f"{key}: {cell} for {values[key]}"
    return ""


def check_paced(check, console, wire):
    """The board's build on the paced line: its rounds, its scan, and the wire."""
    paced = lines_of(console, "uart-paced: ")
    check.that(status_of(console, "paced") == "0" and len(paced) == 3 and
               all(snapshot_values(l) == expected_values(METER) for l in paced),
               "the paced line: three rounds at the wire's pace, all "
               f"{harness.VALUE_COUNT} values right",
               (status_of(console, "paced"), lines_of(console, "uart-paced-err: ")))
    scan = lines_of(console, "uart-paced-scan: ")
    found = [int(m.group(1)) for l in scan if (m := re.match(r"slave (\d+): answered", l))]
    check.that(status_of(console, "paced-scan") == "0" and found == PACED_METERS,
               "the paced line: the scan finds its meters", scan)
    check.that(wire and not any(e["garbled"] for e in wire),
               "the paced line: nothing sent over anyone else's bytes",
               [e for e in wire if e["garbled"]][:3])
    gap_ms = 1000 * frame_gap(9600, byte_seconds(9600, "N", 1))
    short = [e for e in wire if e["from"] == TOOL and e["silence_ms"] is not None and
             e["silence_ms"] < gap_ms]
    check.that(not short, f"the paced line: {gap_ms:.2f} ms of silence before each request",
               short[:3])


def main(root):
    check = Checks()
    work = tempfile.mkdtemp(prefix="pk36-uart-")
    tty, ready = os.path.join(work, "tty"), os.path.join(work, "ready")
    layout = os.path.join(work, "layout.json")
    with open(layout, "w", encoding="utf-8") as f:
        json.dump({"1": {"registers": METER}}, f)
    board = subprocess.Popen(
        ["bash", RUNNER, "--root", root, "--add", f"{root}/usr/bin/pk36-poll=/usr/bin/pk36-poll",
         "--uart-pty", tty, "--hold-until", ready, "--timeout", str(BOOT_LIMIT), "--", *BOARD],
        stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    out = LineReader(board.stdout)
    meter = paced = None
    console = []
    written = None
    started = time.monotonic()
    try:
        deadline = time.monotonic() + BOOT_LIMIT
        while not os.path.exists(tty):
            if board.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("uart: the board gave no ttyS1")
            time.sleep(0.1)
        meter = Meter(tty, layout)
        open(ready, "w").close()
        while True:
            try:
                line = out.next(timeout=max(1, deadline - time.monotonic())).rstrip("\n")
            except AssertionError:
                break  # the console ended
            console.append(line)
            if line == "uart: writes done":
                written = meter.registers(70, 31)
            elif line == "uart: stop the meter":
                meter.stop()
                meter = None
            elif line == "uart: start the meter":
                meter = Meter(tty, layout)
            elif line == "uart: pace the line":
                if meter:
                    meter.stop()
                meter = None
                paced = PacedLine({a: {"registers": METER, "turnaround_ms": PACED_TURNAROUND_MS}
                                   for a in PACED_METERS}, on_device=tty)
        board.wait(timeout=30)
    finally:
        if meter:
            meter.stop()
        wire = paced.stop() if paced else []
        stop_process(board)
        shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started

    check.that(board.returncode == 0, "the board ran every step", f"status {board.returncode}")
    check.that(not [l for l in console if l.startswith("uart: gave up")], "no wait ran out",
               [l for l in console if l.startswith("uart: gave up")])
    expected = expected_values(METER)
    json_lines = lines_of(console, "uart-json: ")
    check.that(status_of(console, "json") == "0" and len(json_lines) == 2,
               "--json: two rounds, exit status 0", (status_of(console, "json"), json_lines))
    check.that(all(snapshot_values(l) == expected for l in json_lines),
               f"--json: all {harness.VALUE_COUNT} values right for the registers served",
               json_lines)
    rows = list(csv.reader(io.StringIO("\n".join(lines_of(console, "uart-csv: ")))))
    check.that(status_of(console, "csv") == "0" and len(rows) == 3 and
               len(rows[0]) == 2 + harness.VALUE_COUNT + 2 and
               rows[0][-1] == "repeated",
               "--csv: a header and two rows, exit status 0", rows)
    check.that(all(not csv_matches(rows[0], r, expected) for r in rows[1:]),
               f"--csv: all {harness.VALUE_COUNT} values right",
               [csv_matches(rows[0], r, expected) for r in rows[1:]])
    writes = lines_of(console, "uart-write: ")
    check.that(status_of(console, "write") == "0" and writes == [
        "slave 1: write 72=2311: confirmed", "slave 1: write 99=1,2: confirmed"],
        "a single and a multiple write confirmed", writes)
    want = [({**METER, **WRITTEN}).get(a, 0) for a in range(70, 101)]
    check.that(written == want, "the writes seen by a second client", written)
    read_back = lines_of(console, "uart-read-back: ")
    check.that(len(read_back) == 1 and
               snapshot_values(read_back[0]) == expected_values({**METER, **WRITTEN}),
               "the tool reads the written values back", read_back)
    rs485 = lines_of(console, "uart-rs485: ")
    check.that(status_of(console, "rs485") == "1" and len(rs485) == 1 and re.match(
        r"pk36-poll: cannot switch to the kernel's RS-485 mode on /dev/ttyS1: .* \(the port "
        r"refuses: its driver cannot do this\)", rs485[0]),
        "--rs485 on the 16550: refused in one clear line", rs485)
    rts = lines_of(console, "uart-rts: ")
    check.that(status_of(console, "rts") == "0" and len(rts) == 1 and
               snapshot_values(rts[0]) == expected_values({**METER, **WRITTEN}),
               "--rts-by-hand on the 16550: its modem lines switched, the round completed",
               (rts, lines_of(console, "uart-rts-err: ")))

    rounds = [json.loads(l) for l in lines_of(console, "uart-rounds: ")]
    outcomes = [r["outcome"] for r in rounds]
    first_failed = outcomes.index("failed") if "failed" in outcomes else len(outcomes)
    check.that("failed" in outcomes and "completed" in outcomes[first_failed:],
               "meter stopped: rounds fail; back: they complete again, by themselves", outcomes)
    errors = lines_of(console, "uart-rounds-err: ")
    failures = [r.get("error", "") for r in rounds if r["outcome"] == "failed"]
    check.that(failures and re.match(r"read of \d+ registers from \d+: no answer within \d+ ms$",
                                     failures[0]),
               "a failed round names the exchange and the time-out", failures)
    def values(r):
        snapshot = dict(r["snapshot"])
        snapshot.pop(harness.UPDATE_TIME)
        return snapshot
    # The meter that came back starts from its first registers, without the writes.
    before = [values(r) for r in rounds[:first_failed] if r["outcome"] == "completed"]
    after_return = [values(r) for r in rounds[first_failed:] if r["outcome"] == "completed"]
    check.that(before and after_return and
               all(v == expected_values({**METER, **WRITTEN}) for v in before) and
               all(v == expected_values(METER) for v in after_return),
               "each completed round shows the values of the meter then on the line",
               (len(before), len(after_return)))
    sigterm = [l for l in console if l.startswith("uart: sigterm status ")]
    check.that(sigterm and sigterm[0].split()[3] == "143" and
               any(l.startswith("summary slaves=1 ") for l in errors),
               "SIGTERM: the run ends with status 143 and the summary", (sigterm, errors[-2:]))
    busy = lines_of(console, "uart-busy: ")
    holder = [l for l in console if l.startswith("uart: second run status ")]
    holder_pid = holder[0].rsplit(" ", 1)[1] if holder else "?"
    check.that(holder and holder[0].split()[4] == "1," and busy == [
        f"pk36-poll: device busy: /dev/ttyS1 is in use by process {holder_pid} "
        "(lock file /var/lock/LCK..ttyS1)"], "a second run on the held port: device busy, "
        "the holder's PID", (holder, busy))
    sigint = [l for l in console if l.startswith("uart: sigint status ")]
    after = float(sigint[0].split()[5]) if sigint else None
    int_err = lines_of(console, "uart-int-err: ")
    check.that(sigint and sigint[0].split()[3] == "130" and after < 30 and
               any(l.startswith("summary slaves=1 ") for l in int_err),
               "Ctrl-C (SIGINT) during a 30 s interval: ends at once with status 130 and the "
               "summary", (sigint, int_err))
    check_paced(check, console, wire)
    if check.failures:
        print("the board's console:\n" + "\n".join("board| " + l for l in console))
    print(f"uart e2e on the board: {elapsed:.0f} s, {check.failures} failed; SIGTERM took "
          f"{sigterm[0].split()[5] if sigterm else '?'} s, SIGINT {after} s on the board")
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.realpath(sys.argv[1])))
