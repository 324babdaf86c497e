"""Shared pieces of the end-to-end tests: running pk36-poll, Modbus peers
started and stopped by their process ids, and the snapshot values the tests
expect, computed here from the registers they chose."""

import json
import os
import queue
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, for which python3-pymodbus is installed
SERVER = os.path.join(HERE, "meter_server.py")
PACED = os.path.join(HERE, "paced_line.py")
SKIP = 77  # CTest's skip status for these suites
WAIT = 20.0  # seconds: the bound of every wait in these tests


def tool():
    return os.environ["PK36_POLL"]


def run_tool(*args, timeout=WAIT):
    """Runs pk36-poll to its end; returns the completed process (text)."""
    return subprocess.run([tool(), *map(str, args)], capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL, check=False)


# --- what the device's snapshot must hold -----------------------------------

PLUGIN = os.path.join(HERE, "..", "..", "pk36")


def plugin_source(header):
    with open(os.path.join(PLUGIN, header), encoding="utf-8") as f:
        return f.read()


def plugin_table(name, row):
    """The rows of the plug-in's table `name` in snapshot_keys.h, as `row`
    (the pattern of one row) reads them; anything else in the table fails,
    so a change of its form cannot drop rows unnoticed."""
    body = re.search(r"\b" + name + r"\[\] = \{(.*?)\};", plugin_source("snapshot_keys.h"), re.S)
    if not body:
        raise AssertionError(f"no table {name} in pk36/snapshot_keys.h")
    rows = re.findall(row, body.group(1))
    rest = re.sub(row, "", body.group(1)).strip(" \n,")
    if not rows or rest:
        raise AssertionError(f"{name} in pk36/snapshot_keys.h: not read: {rest!r}")
    return rows


def plugin_constant(header, name, value):
    """The plug-in's constant `name` in `header`, as the pattern `value` reads it."""
    match = re.search(r"\b" + name + r" = " + value + ";", plugin_source(header))
    if not match:
        raise AssertionError(f"no constant {name} in pk36/{header}")
    return match.group(1)


def plugin_record_size():
    """The bytes of the plug-in's packed record, PK36_Data_t, summed from its
    fields; a line of its body that is neither a field nor a comment fails."""
    body = re.search(r"struct __attribute__\(\(packed\)\) PK36_Data_t \{(.*?)\};",
                     plugin_source("pk36_data.h"), re.S)
    if not body:
        raise AssertionError("no packed PK36_Data_t in pk36/pk36_data.h")
    field = r"^\s*uint(8|16|32)_t \w+;$"
    rest = re.sub(field, "", re.sub(r"//.*", "", body.group(1)), flags=re.M).strip()
    if rest:
        raise AssertionError(f"PK36_Data_t in pk36/pk36_data.h: not read: {rest!r}")
    return sum(int(bits) // 8 for bits in re.findall(field, body.group(1), re.M))


# The plug-in's own map: key, register and (whole) divisor of each scaled
# value; key and high register of each counter.
SCALED = [(key, int(a), int(d)) for key, a, d in
          plugin_table("kScaledValues", r'\{"([^"]+)", (\d+), (\d+)\.0f\}')]
ENERGY = [(key, int(a)) for key, a in plugin_table("kEnergyValues", r'\{"([^"]+)", (\d+)\}')]
VALUE_COUNT = len(SCALED) + len(ENERGY)
RECORD_SIZE = plugin_record_size()
COUNTER_STEPS = int(plugin_constant("conversions.h", "kCounterSteps", r"(\d+)"))
UPDATE_TIME = plugin_constant("snapshot_keys.h", "kUpdateTimeKey", r'"([^"]+)"')
TIME_TEXT = re.compile(r"^[1-9]\d{3}-[1-9]\d?-[1-9]\d? (0|[1-9]\d?):(0|[1-9]\d?):(0|[1-9]\d?)$")


def plugin_block(name):
    """(first register, count) of the plug-in's register block `name`."""
    match = re.search(r"\b" + name + r" = \{(\d+), (\d+), ", plugin_source("register_map.h"))
    if not match:
        raise AssertionError(f"no block {name} in pk36/register_map.h")
    return int(match.group(1)), int(match.group(2))


# The two reads of a round, and the record a round hands to the host (its
# size as the plug-in's layout asserts it).
MAIN_BLOCK = plugin_block("kMainBlock")
ENERGY_BLOCK = plugin_block("kEnergyBlock")
_RECORD_SIZE = re.search(r"static_assert\(sizeof\(PK36_Data_t\) == (\d+),",
                         plugin_source("pk36_data.h"))
if not _RECORD_SIZE:
    raise AssertionError("no assert of the record's size in pk36/pk36_data.h")
RECORD_SIZE = int(_RECORD_SIZE.group(1))


def read_text(block):
    """How errors and traces name the read of a block: "read of 23 registers from 70"."""
    first, count = block
    return f"read of {count} registers from {first}"


MAIN_READ_TEXT = read_text(MAIN_BLOCK)
ENERGY_READ_TEXT = read_text(ENERGY_BLOCK)


def f32(x):
    """x rounded to single precision, as a double."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def expected_values(registers):
    """The snapshot's values for meter registers {address: value} (others 0): the
    single-precision quotient for the scaled ones, the truncated signed
    32-bit counter over COUNTER_STEPS for the energies."""
    reg = lambda a: registers.get(a, 0)
    values = {key: f32(f32(reg(a)) / f32(d)) for key, a, d in SCALED}
    for key, high in ENERGY:
        combined = (reg(high) << 16) | reg(high + 1)
        signed = combined - (1 << 32) if combined & 0x80000000 else combined
        values[key] = abs(signed) // COUNTER_STEPS * (-1 if signed < 0 else 1)
    return values


def snapshot_values(line):
    """The snapshot text's values without the update time, which it checks."""
    snapshot = json.loads(line)
    stamp = snapshot.pop(UPDATE_TIME)
    if not TIME_TEXT.match(stamp):
        raise AssertionError(f"update time {stamp!r} is not Y-M-D h:m:s without leading zeros")
    return snapshot


def slave_and_values(line):
    """(slave, snapshot values) of a --json line with several slaves, which
    holds the device's text as it is: {"slave":N,"snapshot":TEXT}."""
    match = re.fullmatch(r'\{"slave":(\d+),"snapshot":(\{.*\})\}\n?', line)
    if not match:
        raise AssertionError(f"not a slave's line: {line!r}")
    return int(match.group(1)), snapshot_values(match.group(2))


# --- processes stopped by their ids -----------------------------------------

def stop_process(proc, sig=signal.SIGTERM):
    """Ends a process we started, by its id, within bounded waits."""
    if proc.poll() is not None:
        return
    os.kill(proc.pid, signal.SIGCONT)  # a paused one could not act on the signal
    os.kill(proc.pid, sig)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=5)


class LineReader:
    """Collects a stream's lines on a thread, so tests can wait for them."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        self.seen = []
        self._thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._thread.start()

    def _pump(self, stream):
        for line in iter(stream.readline, ""):
            self.lines.put(line)
        self.lines.put(None)

    def next(self, timeout=WAIT):
        """The next line; AssertionError when none comes in time or at the end."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no line within {timeout} s") from None
        if line is None:
            self.lines.put(None)
            raise AssertionError("the stream ended")
        self.seen.append(line)
        return line

    def wait_for(self, pattern, timeout=WAIT):
        """Reads lines until one matches; returns it."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line matching {pattern!r} within {timeout} s")
            line = self.next(timeout=left)
            if re.search(pattern, line):
                return line

    def rest(self):
        """Every line still to come, once the stream has ended."""
        self._thread.join(timeout=WAIT)
        out = []
        while not self.lines.empty():
            line = self.lines.get()
            if line is not None:
                out.append(line)
        return out


class ToolRun:
    """pk36-poll running alongside the test, its output read as it comes."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([tool(), *map(str, args)], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.out = LineReader(self.proc.stdout)
        self.err = LineReader(self.proc.stderr)

    def interrupt(self):
        """Ctrl-C, as a person stops it; returns the exit status."""
        os.kill(self.proc.pid, signal.SIGINT)
        return self.proc.wait(timeout=WAIT)

    def close(self):
        stop_process(self.proc, signal.SIGKILL)
        self.proc.stdout.close()
        self.proc.stderr.close()


class MeterServer:
    """A pymodbus meter on loopback TCP or on a serial device, holding the
    registers of `layout` ({slave: {address: value}} or full layouts)."""

    def __init__(self, layout, tcp_port=None, rtu=None, baud=9600):
        self._dir = tempfile.mkdtemp(prefix="pk36-e2e-")
        path = os.path.join(self._dir, "layout.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({str(s): entry if "registers" in entry else {"registers": entry}
                       for s, entry in layout.items()}, f)
        args = [PYTHON, SERVER, "--layout", path]
        args += ["--rtu", rtu, "--baud", str(baud)] if rtu else ["--tcp-port", str(tcp_port or 0)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True)
        self._out = LineReader(self.proc.stdout)
        self._err = LineReader(self.proc.stderr)
        try:
            ready = self._out.next(timeout=WAIT)
        except AssertionError:
            self.stop()
            raise AssertionError("the meter server did not start: " + "".join(self._err.rest()))
        match = re.match(r"ready(?: port=(\d+))?", ready)
        self.port = int(match.group(1)) if match and match.group(1) else None

    def pause(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def resume(self):
        os.kill(self.proc.pid, signal.SIGCONT)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self._dir, ignore_errors=True)


class PtyPair:
    """Two linked pseudo-terminals from socat: the meter on one end, the
    tool on the other."""

    def __init__(self):
        self._dir = tempfile.mkdtemp(prefix="pk36-pty-")
        self.meter_end = os.path.join(self._dir, "meter")
        self.tool_end = os.path.join(self._dir, "tool")
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.meter_end}",
             f"pty,raw,echo=0,link={self.tool_end}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while not (os.path.exists(self.meter_end) and os.path.exists(self.tool_end)):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise AssertionError("socat made no pseudo-terminal pair")
            time.sleep(0.05)

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self._dir, ignore_errors=True)


class PacedLine:
    """paced_line.py: meters of `layout` ({slave: {"registers": {...},
    "turnaround_ms": MS, fault: value}}) on a paced RS-485 line whose tool
    end is self.device. stop() ends it and returns its log, a dict per
    burst on the wire. With on_device (a serial device that exists, e.g.
    an emulated board's UART) it plays the meters there, paced at baud."""

    def __init__(self, layout, parity="N", on_device=None, baud=9600):
        self._dir = tempfile.mkdtemp(prefix="pk36-paced-")
        path = os.path.join(self._dir, "layout.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({str(s): entry for s, entry in layout.items()}, f)
        self.device = on_device or os.path.join(self._dir, "tool")
        self._log = os.path.join(self._dir, "log")
        where = ["--device", on_device, "--baud", str(baud)] if on_device else \
            ["--link", self.device]
        self.proc = subprocess.Popen(
            [PYTHON, PACED, "--layout", path, *where, "--parity", parity, "--log", self._log],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self._err = LineReader(self.proc.stderr)
        try:
            LineReader(self.proc.stdout).next()
        except AssertionError:
            self.stop()
            raise AssertionError("the paced line did not start: " + "".join(self._err.rest()))
        self.entries = None

    def stop(self):
        """Ends the line (once) and returns every burst it logged."""
        if self.entries is None:
            stop_process(self.proc)
            self.proc.stdout.close()
            self.proc.stderr.close()
            self.entries = []
            if os.path.exists(self._log):
                with open(self._log, encoding="utf-8") as f:
                    self.entries = [json.loads(l) for l in f]
            shutil.rmtree(self._dir, ignore_errors=True)
        return self.entries


def free_port():
    """A loopback port nothing listens on (for a refused connection)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


FRESHNESS_WARNING = ("pk36-poll: warning: --interval below 1 s: the device rebuilds its snapshot "
                     "only when a round ends in a new second, so some rounds repeat the values "
                     "before\n")


def without_warning(stderr):
    """stderr without the one warning about --interval below 1 s."""
    return stderr.replace(FRESHNESS_WARNING, "", 1)


def without_times(stderr):
    """stderr with the time left out of each failed round's line."""
    return re.sub(r"(?m)^pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave ", "pk36-poll: slave ", stderr)


def parse_summary(stderr):
    line = [l for l in stderr.splitlines() if l.startswith("summary ")][-1]
    return {k: int(v) for k, v in (f.split("=") for f in line.split()[1:])}


def main(needs_pymodbus=False, needs_socat=False):
    """Runs the calling module's tests; exits 77 (skipped) when a peer it
    needs is not installed."""
    if needs_pymodbus:
        probe = subprocess.run([PYTHON, "-c", "import pymodbus.server"], capture_output=True,
                               check=False)
        if probe.returncode != 0:
            print("skipped: Debian's python3-pymodbus is not installed")
            return SKIP
    if needs_socat and shutil.which("socat") is None:
        print("skipped: socat is not installed")
        return SKIP
    # The table's characters follow the locale: UTF-8 unless a test says otherwise.
    os.environ["LC_ALL"] = "C.UTF-8"
    program = unittest.main(module="__main__", exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1
