#!/usr/bin/python3
"""pk36-poll on a faulty line, against faulty_peer.py: a trace that shows
every byte and names the fault, nothing but Modbus frames on the line
whatever standard stream is closed, keys that act while an exchange waits,
a Ctrl-C during a write, and the scan's results and its search over serial
settings."""

import os
import pty
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from faulty_peer import GARBAGE, crc16, register
from harness import WAIT, LineReader, PtyPair, stop_process, tool

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "faulty_peer.py")
MAIN_READ = "01 03 00 46 00 17 e4 11"  # slave 1, 23 registers from 70


def hexed(data):
    return " ".join(f"{b:02x}" for b in data)


def main_block_reply(slave=1):
    frame = bytes([slave, 3, 46]) + b"".join(struct.pack(">H", register(70 + k))
                                             for k in range(23))
    return frame + crc16(frame)


def wait_until(predicate, what):
    deadline = time.monotonic() + WAIT
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {WAIT} s")
        time.sleep(0.02)


class FaultyPeer:
    """faulty_peer.py on a pty pair's meter end (rtu=True) or on loopback TCP,
    recording what it receives."""

    def __init__(self, test, mode="good", slaves="1", rtu=True, extra=()):
        self._dir = tempfile.mkdtemp(prefix="pk36-faulty-")
        test.addCleanup(self._cleanup)
        self.record = os.path.join(self._dir, "record")
        args = [harness.PYTHON, PEER, "--mode", mode, "--slaves", slaves, "--record",
                self.record, *extra]
        if rtu:
            self.pty = PtyPair()
            test.addCleanup(self.pty.stop)
            args += ["--rtu", self.pty.meter_end]
            self.line = ["--rtu", self.pty.tool_end]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, text=True)
        test.addCleanup(self._stop)
        ready = LineReader(self.proc.stdout).next()
        if not rtu:
            port = int(re.match(r"ready port=(\d+)", ready).group(1))
            self.line = ["--tcp", f"127.0.0.1:{port}"]

    def received(self):
        """Every byte received so far."""
        if not os.path.exists(self.record):
            return b""
        with open(self.record, encoding="ascii") as f:
            return bytes.fromhex("".join(f.read().split()))

    def _stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def _cleanup(self):
        for name in os.listdir(self._dir):
            os.unlink(os.path.join(self._dir, name))
        os.rmdir(self._dir)


def rtu_frames(data):
    """data split into RTU requests; AssertionError at the first byte that is
    not part of a whole one with a good CRC."""
    frames, at = [], 0
    while at < len(data):
        function = data[at + 1] if at + 1 < len(data) else None
        length = {3: 8, 6: 8}.get(function)
        if function == 16 and at + 6 < len(data):
            length = 9 + data[at + 6]
        frame = data[at:at + length] if length else b""
        if not frame or len(frame) < length or crc16(frame[:-2]) != frame[-2:]:
            raise AssertionError(f"byte {at} on the line is not part of a Modbus frame: "
                                 f"{data[at:at + 40]!r}")
        frames.append(frame)
        at += length
    return frames


def tcp_frames(data):
    """data split into Modbus TCP requests, likewise."""
    frames, at = [], 0
    while at < len(data):
        head = data[at:at + 7]
        if len(head) < 7 or head[2:4] != b"\0\0":
            raise AssertionError(f"byte {at} on the line is not part of a Modbus TCP frame: "
                                 f"{data[at:at + 40]!r}")
        length = 6 + struct.unpack(">H", head[4:6])[0]
        frame = data[at:at + length]
        if len(frame) < length or frame[7] not in (3, 6, 16):
            raise AssertionError(f"byte {at} on the line is not part of a Modbus TCP frame: "
                                 f"{data[at:at + 40]!r}")
        frames.append(frame)
        at += length
    return frames


class TraceOfAFaultyLine(unittest.TestCase):
    """Each fault: the bytes as they came, and what they most likely mean."""

    def trace(self, mode, rtu=True):
        peer = FaultyPeer(self, mode, rtu=rtu)
        run = harness.run_tool(*peer.line, "--trace", "--rounds", 1, "--quiet", "--timeout",
                               1000)
        lines = run.stderr.splitlines()
        first = next(i for i, l in enumerate(lines) if harness.MAIN_READ_TEXT in l)
        return run, (lines + ["", "", ""])[first + 1:first + 4]

    def test_each_fault_on_a_serial_line(self):
        reply = main_block_reply()
        other = main_block_reply(slave=2)
        bad = reply[:-1] + bytes([reply[-1] ^ 0x5A])
        cases = [  # mode, what came, the cause named
            ("badcrc", hexed(bad) + r" \(51 bytes, ", r"a reply with a bad CRC \(noise or wiring"),
            ("garbage", hexed(GARBAGE) + r" \(9 bytes, ",
             r"9 bytes that fit no Modbus frame \(the baud rate or the parity is probably wrong\)"),
            ("short", hexed(reply[:25]) + r" \(25 bytes, ",
             r"a reply cut short: 25 of 51 bytes within 1000 ms \(the time-out too short for "
             r"this meter, or a line fault\)"),
            ("echo", MAIN_READ + " " + hexed(reply) + r" \(59 bytes, ",
             r"the request came back as it was sent, an echo \(a half-duplex adapter that hears "
             r"itself: switch its echo off\), then the reply"),
            ("other", hexed(other) + r" \(51 bytes, ",
             r"a reply from slave 2, not 1 \(another slave answered"),
        ]
        for mode, received, cause in cases:
            with self.subTest(mode=mode):
                run, (request, got, verdict) = self.trace(mode)
                self.assertEqual(run.returncode, 5, run.stderr)
                self.assertEqual(request, "  request " + MAIN_READ)
                self.assertRegex(got, r"^  received " + received + r"the first \d+\.\d\d "
                                      r"ms after the request's end, the last after \d+\.\d\d "
                                      r"ms\)$")
                self.assertRegex(verdict, r"^  no reply \(after \d+\.\d\d ms\): " + cause)

    def test_silence_and_a_reply_with_a_gap_in_it(self):
        run, (request, verdict, _) = self.trace("silent")
        self.assertEqual(verdict[verdict.index("):"):], "): no answer within 1000 ms")
        run, (request, got, first_value) = self.trace("gap")
        self.assertEqual(run.returncode, 0, run.stderr)
        reply = hexed(main_block_reply())
        match = re.match(r"^  reply   (01 03 2e) \(\+(\d+\.\d\d) ms\) (.*) \(after", got)
        self.assertTrue(match, got)
        self.assertEqual(match.group(1) + " " + match.group(3), reply)
        # The peer waits 200 ms; the tool may have read the first part late.
        self.assertGreaterEqual(float(match.group(2)), 100)
        self.assertEqual(first_value, "       70   2370 0x0942  phase A voltage: 237.0 V")

    def test_a_reply_among_stray_bytes_is_found_and_they_are_named(self):
        run, (request, got, noted) = self.trace("noise")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(got.startswith("  reply   ff " + hexed(main_block_reply())), got)
        self.assertRegex(noted, r"^  set aside 1 byte before the reply, from \d+\.\d\d ms after "
                                r"the request's end$")
        # A byte after the reply: named with it, or waiting before the next request.
        run, lines = self.trace("trail")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue("  then    1 byte glued to the reply's end" in lines or
                        "  waiting 00 (1 bytes there before the request" in run.stderr, run.stderr)

    def test_a_scan_traces_its_exchanges_too(self):
        peer = FaultyPeer(self, "garbage", slaves="2")
        run = harness.run_tool(*peer.line, "--scan", "2", "--trace")
        self.assertEqual(run.returncode, 5)
        self.assertIn("slave 2: no usable answer (9 bytes that fit no Modbus frame", run.stdout)
        self.assertIn("  request 02 03 00 46 00 01 65 ec\n  received " + hexed(GARBAGE) +
                      " (9 bytes", run.stderr)

    def test_each_fault_over_tcp_with_the_mbap_header(self):
        pdu = main_block_reply()[1:-2]
        mbap_bar = lambda text: text[:17] + " |" + text[17:]
        cases = [
            ("good", "  reply   " + mbap_bar(hexed(b"\0\1\0\0\0\x31\1" + pdu)) + " (after", None),
            ("other", "  received " + mbap_bar(hexed(b"\0\1\0\0\0\x31\2" + pdu)) + " (55 bytes",
             "a reply from unit 2, not 1 (another unit answered"),
            ("earlier", "  received " + mbap_bar(hexed(b"\0\0\0\0\0\x31\1" + pdu)) +
             " (55 bytes",
             "the reply to an earlier request (transaction 0, this one 1): it came too late"),
            ("garbage", "  received " + mbap_bar(hexed(GARBAGE)) + " (9 bytes",
             "9 bytes that are not Modbus TCP"),
            ("short", "  received " + mbap_bar(hexed((b"\0\1\0\0\0\x31\1" + pdu)[:27])) +
             " (27 bytes", "a reply cut short: 27 of 55 bytes within 1000 ms"),
        ]
        for mode, got, cause in cases:
            with self.subTest(mode=mode):
                run, (request, seen, verdict) = self.trace(mode, rtu=False)
                self.assertEqual(request, "  request 00 01 00 00 00 06 | " + MAIN_READ[:17])
                self.assertTrue(seen.startswith(got), seen)
                if cause:
                    self.assertIn(cause, verdict)


class HostilePeer(unittest.TestCase):
    """Frames no meter may send, and a peer that never stops: each is no
    reply, named, and the run ends as a failed one."""

    def test_exceptions_without_a_code_or_with_code_0_are_no_reply(self):
        not_an_answer = "a reply from {} 1 that does not answer the request"
        cases = [  # mode, over RTU, arguments, exit status, named
            ("code0", True, ["--json", "--rounds", 1], 5, not_an_answer.format("slave")),
            ("code0", False, ["--json", "--rounds", 1], 5, not_an_answer.format("unit")),
            ("nocode", False, ["--json", "--rounds", 1], 5, not_an_answer.format("unit")),
            # RTU's exception frame has room for its code, whatever came.
            ("nocode", True, ["--read", "3:70:23"], 4, "a reply cut short: 4 of 5 bytes"),
            ("code0", True, ["--write", "40=7"], 4, not_an_answer.format("slave")),
            ("nocode", False, ["--write", "40=7"], 4, not_an_answer.format("unit")),
        ]
        for mode, rtu, args, status, named in cases:
            with self.subTest(mode=mode, rtu=rtu, args=args):
                peer = FaultyPeer(self, mode, rtu=rtu)
                run = harness.run_tool(*peer.line, "--timeout", 1000, *args)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(named, run.stdout + run.stderr)

    def test_over_tcp_a_byte_after_a_write_reply_is_no_echo(self):
        peer = FaultyPeer(self, "trail", rtu=False)
        run = harness.run_tool(*peer.line, "--write", "40=7", "--timeout", 1000)
        self.assertEqual((run.returncode, run.stdout), (0, "slave 1: write 40=7: confirmed\n"),
                         run.stderr)

    def test_a_flood_ends_the_round_and_is_named(self):
        # Which exchange meets the flood first depends on the peer's pace: each is named.
        for rtu, named in ((True, r"the line was never quiet: more than \d+ bytes came|"
                                  r"\d+ bytes that fit no Modbus frame"),
                           (False, r"\d+ bytes that are not Modbus TCP")):
            with self.subTest(rtu=rtu):
                peer = FaultyPeer(self, "flood", rtu=rtu)
                run = harness.run_tool(*peer.line, "--slave", "1,2", "--json", "--rounds", 1,
                                       "--timeout", 300)
                self.assertEqual(run.returncode, 5, run.stderr)
                self.assertRegex(run.stderr, named)


class SlowAndForgetfulMeters(unittest.TestCase):
    """A read that failed goes out again; a reply after the time-out is named
    with the time-out it needs."""

    def test_a_meter_that_misses_every_second_request_completes_its_rounds(self):
        for rtu in (True, False):
            with self.subTest(rtu=rtu):
                peer = FaultyPeer(self, "alternate", rtu=rtu)
                run = harness.run_tool(*peer.line, "--json", "--rounds", 3, "--interval", 0,
                                       "--timeout", 300, "--summary")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(" completed=3 ", run.stderr)
                again = re.search(r"(?m)^failed exchanges: (\d+) silent; reads sent again: "
                                  r"(\d+)$", run.stderr)
                self.assertTrue(again, run.stderr)
                self.assertEqual(again.group(1), again.group(2))
                self.assertGreaterEqual(int(again.group(2)), 3)

    def test_a_reply_after_the_time_out_is_named_with_the_time_out_it_needs(self):
        peer = FaultyPeer(self, "slow", extra=["--delay", "400"])
        run = harness.run_tool(*peer.line, "--json", "--rounds", 1, "--timeout", 300,
                               "--retries", 0)
        self.assertEqual(run.returncode, 5, run.stderr)
        named = re.search(rf"slave 1: {harness.MAIN_READ_TEXT}: slave 1 answered after "
                          r"(\d+) ms: set --timeout (\d+) or more$", run.stderr.strip())
        self.assertTrue(named, run.stderr)
        answered, needed = int(named.group(1)), int(named.group(2))
        self.assertGreaterEqual(answered, 400)
        self.assertGreater(needed, answered)

    def test_a_write_is_never_sent_again(self):
        peer = FaultyPeer(self, "silent")
        run = harness.run_tool(*peer.line, "--write", "40=7", "--timeout", 100, "--retries", 3)
        self.assertEqual(run.returncode, 4, run.stderr)
        self.assertEqual(len(rtu_frames(peer.received())), 1)


class NothingButModbusOnTheLine(unittest.TestCase):
    """A closed standard stream must not become the line: the peer checks that
    every byte it received is part of a request frame."""

    def run_closed(self, fd, peer, *args):
        pipe = lambda n: None if fd == n else subprocess.PIPE
        return subprocess.run([tool(), *peer.line, *map(str, args)], stdout=pipe(1),
                              stderr=pipe(2), stdin=None if fd == 0 else subprocess.DEVNULL,
                              text=True, timeout=WAIT, preexec_fn=lambda: os.close(fd),
                              check=False)

    def test_with_each_standard_stream_closed_in_turn(self):
        for rtu in (True, False):
            for fd in (0, 1, 2):
                with self.subTest(rtu=rtu, closed=fd):
                    peer = FaultyPeer(self, "good", rtu=rtu)
                    # Slave 2 is silent: its failed rounds are reported on standard error.
                    run = self.run_closed(fd, peer, "--slave", "1,2", "--json", "--rounds", 2,
                                          "--interval", 0, "--timeout", 300)
                    frames = (rtu_frames if rtu else tcp_frames)(peer.received())
                    if fd == 1:
                        # Its output goes nowhere: the run fails before the line is used.
                        self.assertEqual(run.returncode, 1)
                        self.assertEqual(frames, [])
                        continue
                    self.assertEqual(run.returncode, 5, run.stderr)
                    self.assertEqual(len(run.stdout.splitlines()), 2)
                    self.assertGreaterEqual(len(frames), 6)

    def test_output_that_goes_nowhere_fails_before_the_line_is_used(self):
        peer = FaultyPeer(self, "good")
        run = self.run_closed(1, peer, "--json", "--rounds", 1)
        self.assertEqual((run.returncode, run.stderr),
                         (1, "pk36-poll: cannot write to standard output: it is closed\n"))
        # A trace for standard error, closed: the stdout stays open for this.
        run = self.run_closed(2, peer, "--trace", "--rounds", 1)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(peer.received(), b"")


class AnotherReader(unittest.TestCase):
    def test_a_program_that_reads_the_port_too_is_named(self):
        peer = FaultyPeer(self, "good")
        # It opens the port without its lock file and reads whatever comes.
        thief = subprocess.Popen(
            [harness.PYTHON, "-c", "import os, sys, tty\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); tty.setraw(fd)\n"
             "print('ready', flush=True)\nwhile os.read(fd, 4096): pass", peer.pty.tool_end],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.addCleanup(thief.stdout.close)
        self.addCleanup(stop_process, thief)
        LineReader(thief.stdout).next()
        run = harness.run_tool(*peer.line, "--json", "--rounds", 8, "--interval", 0, "--timeout",
                               300)
        failures = re.findall(r"(?m)^pk36-poll: [\d:.]+ slave 1: read of \d+ registers from \d+: "
                              r"(.*)$", run.stderr)
        self.assertNotIn("Resource temporarily unavailable", run.stderr)
        # Whatever the other reader left: a named finding, never a system error's text.
        for failure in failures:
            self.assertRegex(failure, r"^(no answer within 300 ms|only \d+ bytes? of a reply: "
                                      r"another program is reading this port|\d+ bytes? that fit no "
                                      r"Modbus frame|a reply cut short|a reply with a bad CRC)")


class OnATerminal:
    """pk36-poll on a pseudo-terminal, its output collected as it comes."""

    def __init__(self, args):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm"
            os.execv(tool(), [tool(), *map(str, args)])

    def pump(self, seconds=0.05):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.fd, 65536)
            except OSError:
                pass

    def wait(self):
        """The exit status, reading the output until the end; None if it goes on."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.pump()
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.pump(0)
                return os.waitstatus_to_exitcode(status)
        return None

    def end(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)


class KeysDuringAWait(unittest.TestCase):
    def test_q_ends_the_run_while_a_silent_slave_is_waited_for(self):
        for slaves in ("3", "2,3"):
            with self.subTest(slaves=slaves):
                # Slave 2 answers, slave 3 does not; the time-out far beyond any wait here.
                peer = FaultyPeer(self, "good", slaves="2", rtu=False)
                term = OnATerminal([*peer.line, "--slave", slaves, "--timeout", 60000])
                self.addCleanup(term.end)
                asked_3 = lambda: any(f[6] == 3 for f in tcp_frames(peer.received()))
                deadline = time.monotonic() + WAIT
                while not asked_3():
                    self.assertLess(time.monotonic(), deadline, "slave 3 was never asked")
                    term.pump()
                os.write(term.fd, b"q")
                self.assertEqual(term.wait(), 5, term.output[-400:])
                # No exchange after the one q cut short.
                self.assertEqual(tcp_frames(peer.received())[-1][6], 3)
                self.assertEqual(sum(f[6] == 3 for f in tcp_frames(peer.received())), 1)


class WriteCutShort(unittest.TestCase):
    def test_ctrl_c_during_a_write_says_its_outcome_is_unknown(self):
        peer = FaultyPeer(self, "silent")
        proc = subprocess.Popen([tool(), *peer.line, "--write", "40=5", "--timeout", "20000"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop_process, proc, signal.SIGKILL)
        wait_until(lambda: len(peer.received()) >= 8, "the write request")
        os.kill(proc.pid, signal.SIGINT)
        _, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 128 + signal.SIGINT)
        self.assertIn("pk36-poll: stopped by Ctrl-C (SIGINT) during the write 40=5 to slave 1: "
                      "its outcome is unknown", err)
        self.assertNotIn("between rounds", err)


class Scan(unittest.TestCase):
    def test_on_a_terminal_progress_in_place_and_only_who_answered(self):
        peer = FaultyPeer(self, "good", slaves="2,4")
        for extra, listed in (([], [2, 4]), (["--every-address"], [1, 2, 3, 4, 5])):
            with self.subTest(extra=extra):
                term = OnATerminal([*peer.line, "--scan", "1-5", "--timeout", 1000, *extra])
                self.addCleanup(term.end)
                self.assertEqual(term.wait(), 0)
                text = term.output.decode()
                self.assertEqual("\x1b[K" in text, not extra)
                lines = [l.split("\x1b[K")[-1] for l in text.replace("\r\n", "\n").split("\n")]
                named = [int(m.group(1)) for l in lines if (m := re.match(r"slave (\d+): ", l))]
                self.assertEqual(named, listed)
                self.assertIn("scan 1-5: 5 asked, 2 answered (2, 4), 0 with an exception, 3 "
                              "silent", lines)

    def test_a_reply_that_comes_during_the_next_wait_is_not_lost(self):
        # Slave 2 answers only once slave 3 was asked: it is asked again.
        peer = FaultyPeer(self, "late", slaves="2")
        run = harness.run_tool(*peer.line, "--scan", "1-4", "--timeout", 1000)
        self.assertEqual(run.returncode, 0, run.stderr)
        # Its reply came once slave 3 was asked: its time counts from its own request.
        after = r"after (1\d{3}) ms"
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 5, lines)
        self.assertEqual(lines[0], "slave 1: silent (no answer within 1000 ms)")
        self.assertRegex(lines[1], r"^slave 2: answered late, " + after +
                         r" \(register 70 = 2370\)$")
        self.assertEqual(lines[2:4], ["slave 3: silent (no answer within 1000 ms)",
                                      "slave 4: silent (no answer within 1000 ms)"])
        self.assertRegex(lines[4], r"^scan 1-4: 4 asked, 1 answered \(2\), 0 with an exception, "
                                   r"3 silent; late: 2 " + after + "$")

    def test_a_search_over_serial_settings_finds_the_meters(self):
        pair = PtyPair()
        self.addCleanup(pair.stop)
        proc = subprocess.Popen(
            [harness.PYTHON, PEER, "--rtu", pair.meter_end, "--slaves", "3", "--setting-of",
             pair.tool_end, "--baud", "19200", "--parity", "O"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(proc.stdout.close)
        self.addCleanup(stop_process, proc)
        LineReader(proc.stdout).next()
        run = harness.run_tool("--rtu", pair.tool_end, "--scan", "2-3", "--baud", "9600,19200",
                               "--parity", "N,O", "--timeout", 1000, timeout=WAIT * 2)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertIn("slave 3 at 19200 8O1: answered (register 70 = 2370)", lines)
        for other in ("9600 8N1", "9600 8O1", "19200 8N1"):
            self.assertIn(f"slave 3 at {other}: silent (no answer within 1000 ms)", lines)
        self.assertEqual(lines[-2:], ["answered at", "  19200 8O1: slave 3"])


if __name__ == "__main__":
    sys.exit(harness.main(needs_socat=True))
