#!/usr/bin/python3
"""pk36-poll's hold on a serial port: a second run on a held port refused
with the holder's PID, a dead holder's lock file taken over; and the RS-485
and RTS options, refused clearly by a port that cannot do them (a
pseudo-terminal has neither RS-485 mode nor modem lines)."""

import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import MeterServer, PtyPair, ToolRun, expected_values, run_tool, snapshot_values

METER = {70: 2301, 76: 12345, 92: 5002}
# The C library's words for the error vary (glibc, musl; under qemu-user the
# RS-485 requests are not passed on at all); the explanation does not.
REFUSES = r"[^;()]+ \(the port refuses: its driver cannot do this\)"


def lock_name(device):
    return "LCK.." + os.path.realpath(device).removeprefix("/dev/").replace("/", "_")


def write_text(path, text):
    with open(path, "w", encoding="ascii") as f:
        f.write(text)


def dead_pid():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class Port(unittest.TestCase):
    def setUp(self):
        self.pty = PtyPair()
        self.addCleanup(self.pty.stop)
        self.lock_dir = tempfile.mkdtemp(prefix="pk36-lock-")
        self.addCleanup(os.rmdir, self.lock_dir)
        self.lock = os.path.join(self.lock_dir, lock_name(self.pty.tool_end))

    def poll(self, *args):
        return ["--rtu", self.pty.tool_end, "--lock-dir", self.lock_dir, *args]

    def test_a_held_port_is_refused_with_the_holders_pid(self):
        server = MeterServer({1: METER}, rtu=self.pty.meter_end)
        self.addCleanup(server.stop)
        holder = ToolRun(*self.poll("--json", "--interval", 0.2, "--timeout", 2000))
        self.addCleanup(holder.close)
        self.assertEqual(snapshot_values(holder.out.next()), expected_values(METER))
        with open(self.lock, encoding="ascii") as f:
            self.assertEqual(f.read(), "%10d\n" % holder.proc.pid)

        second = run_tool(*self.poll("--json", "--rounds", 1))
        self.assertEqual(second.returncode, 1)
        self.assertEqual(second.stdout, "")
        self.assertEqual(second.stderr,
                         f"pk36-poll: device busy: {self.pty.tool_end} is in use by process "
                         f"{holder.proc.pid} (lock file {self.lock})\n")
        for _ in range(3):  # the holder's rounds go on undisturbed
            self.assertEqual(snapshot_values(holder.out.next()), expected_values(METER))
        self.assertEqual(holder.interrupt(), 128 + signal.SIGINT)
        self.assertFalse(os.path.exists(self.lock), "the lock ends with the run")

    def test_a_dead_holders_lock_file_is_taken_over(self):
        server = MeterServer({1: METER}, rtu=self.pty.meter_end)
        self.addCleanup(server.stop)
        with open(self.lock, "w", encoding="ascii") as f:
            f.write("%10d\n" % dead_pid())
        run = run_tool(*self.poll("--json", "--rounds", 1, "--timeout", 2000))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(snapshot_values(run.stdout), expected_values(METER))
        self.assertFalse(os.path.exists(self.lock))

    def test_what_others_planted_as_the_lock_file_is_refused_at_once(self):
        # The folder is one anyone may write, as /var/lock often is.
        os.chmod(self.lock_dir, 0o1777)
        target = os.path.join(self.lock_dir, "target")
        plants = [("a FIFO", lambda: os.mkfifo(self.lock)),
                  ("a link to a dead holder's file", lambda: (
                      write_text(target, "%10d\n" % dead_pid()), os.symlink(target, self.lock)))]
        for kind, plant in plants:
            with self.subTest(planted=kind):
                plant()
                planted = sorted(os.listdir(self.lock_dir))
                try:
                    run = run_tool(*self.poll("--json", "--rounds", 1))
                    self.assertEqual(sorted(os.listdir(self.lock_dir)), planted,
                                     "what was planted stays, and nothing of the run's")
                finally:
                    for name in os.listdir(self.lock_dir):
                        os.unlink(os.path.join(self.lock_dir, name))
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr,
                                 f"pk36-poll: device busy: {self.pty.tool_end} is locked by "
                                 f"{self.lock}, which is not a regular file; remove it if no "
                                 "program uses the port\n")

    def test_a_trace_past_the_file_size_limit_ends_the_run_with_its_lock(self):
        server = MeterServer({1: METER}, rtu=self.pty.meter_end)
        self.addCleanup(server.stop)
        trace = os.path.join(self.lock_dir, "trace.txt")
        self.addCleanup(lambda: os.path.exists(trace) and os.unlink(trace))
        limit = 2048  # bytes: a few exchanges
        run = subprocess.run([harness.tool(), *map(str, self.poll(
            "--json", "--rounds", 100, "--interval", 0, "--timeout", 2000, "--summary",
            "--trace", trace))],
            capture_output=True, text=True, timeout=harness.WAIT, stdin=subprocess.DEVNULL,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)),
            check=False)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(f"pk36-poll: cannot write to trace file {trace}: File too large",
                      run.stderr)
        self.assertRegex(run.stderr, r"(?m)^summary slaves=1 rounds=\d+ ")
        self.assertEqual(os.listdir(self.lock_dir), ["trace.txt"], "the lock file is removed")
        with open(trace, "rb") as f:
            self.assertTrue(f.read().endswith(b"\n"), "whole exchanges only")

    def test_a_port_without_rs485_or_modem_lines_refuses_in_one_clear_line(self):
        device = re.escape(self.pty.tool_end)
        cases = [
            (["--rs485"], f"cannot switch to the kernel's RS-485 mode on {device}: {REFUSES}; "
                          r"leave out --rs485 for an adapter that switches by itself, or use "
                          r"--rts-by-hand$"),
            (["--rs485", "--rs485-rts", "low", "--rs485-delay-before", 5,
              "--rs485-delay-after", 5], f"cannot switch to the kernel's RS-485 mode on {device}"),
            (["--rts-by-hand", "high", "--rts-delay", 500], f"cannot drive RTS on {device}: {REFUSES}$"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                run = run_tool(*self.poll(*options, "--rounds", 1))
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                self.assertRegex(run.stderr, "^pk36-poll: " + message)
                self.assertEqual(run.stderr.count("\n"), 1, run.stderr)
                self.assertFalse(os.path.exists(self.lock), "a refused port is not kept locked")

    def test_port_options_that_cannot_work_together(self):
        cases = [
            (["--rs485"], "--rs485 applies to --rtu only"),
            (["--tcp", "127.0.0.1", "--rts-by-hand", "high"], "--rts-by-hand applies to --rtu only"),
            (["--lock-dir", "/tmp"], "--lock-dir applies to --rtu only"),
            (self.poll("--rs485", "--rts-by-hand", "low"), "--rs485 and --rts-by-hand exclude"),
            (self.poll("--rs485-rts", "high"), "--rs485-rts needs --rs485"),
            (self.poll("--rs485-delay-after", 3), "--rs485-delay-after needs --rs485"),
            (self.poll("--rts-delay", 10), "--rts-delay needs --rts-by-hand"),
            (self.poll("--rs485", "--rs485-rts", "up"), "--rs485-rts: 'up' is not high or low"),
            (self.poll("--rs485", "--rs485-delay-before", 101),
             "--rs485-delay-before: '101' is not a whole number from 0 to 100"),
            (self.poll("--rts-by-hand", "high", "--rts-delay", -1),
             "--rts-delay: '-1' is not a whole number from 0 to 1000000"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                run = run_tool(*options)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("pk36-poll: " + message, run.stderr)


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True, needs_socat=True))
