#!/usr/bin/python3
"""pk36-poll as people run it: in pipelines that close early, stopped with
Ctrl-C while an exchange is pending, fed settings from odd places."""

import os
import platform
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import MeterServer, PtyPair, run_tool

FAST = ["--interval", "0"]


def pipeline_into(consumer, *args):
    """pk36-poll | consumer; returns (tool's status, its stderr, consumer's output)."""
    tool = subprocess.Popen([harness.tool(), *map(str, args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    reader = subprocess.run(consumer, stdin=tool.stdout, capture_output=True, check=False,
                            timeout=harness.WAIT)
    tool.stdout.close()
    try:
        status = tool.wait(timeout=harness.WAIT)
    except subprocess.TimeoutExpired:
        harness.stop_process(tool, signal.SIGKILL)
        raise AssertionError(f"pk36-poll {args} kept running after its reader left") from None
    err = tool.stderr.read().decode()
    tool.stderr.close()
    return status, err, reader.stdout.decode()


class ClosedOutput(unittest.TestCase):
    def test_a_reader_that_leaves_ends_the_run_quietly(self):
        server = MeterServer({1: {}})
        self.addCleanup(server.stop)
        tcp = ["--tcp", f"127.0.0.1:{server.port}"]
        for args in [[], ["--json", *FAST], ["--json", *FAST, *tcp], ["--csv", *FAST],
                     ["--json-rounds", *FAST]]:
            with self.subTest(args=args):
                status, err, out = pipeline_into(["head", "-c", "1"], *args)
                self.assertNotEqual(status, 0)
                self.assertEqual(harness.without_warning(err), "", "no message for a closed pipe")
                self.assertEqual(len(out), 1)

    def test_a_pipe_closed_before_any_output_ends_every_mode_quietly(self):
        for args in [["--scan"], ["--scan", "1-3"], ["--rounds", 1], ["--json", "--rounds", 1],
                     ["--help"]]:
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    run = subprocess.run([harness.tool(), *map(str, args)], stdout=write_end,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                         text=True, timeout=harness.WAIT, check=False)
                finally:
                    os.close(write_end)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, "", "no message for a reader that left")

    def test_a_full_device_is_one_line_and_a_failure(self):
        for args in [["--rounds", 1], ["--json", "--rounds", 1], ["--help"],
                     ["--write", "40=1"]]:
            with self.subTest(args=args), open("/dev/full", "w", encoding="utf-8") as full:
                run = subprocess.run([harness.tool(), *map(str, args)], stdout=full,
                                     stderr=subprocess.PIPE, text=True, timeout=harness.WAIT,
                                     check=False)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr, "pk36-poll: cannot write to standard output: "
                                             "No space left on device\n")


class Interrupted(unittest.TestCase):
    """A signal cuts short an exchange the meter does not answer."""

    # Three times the longest wait of the test (the most the tool takes): a
    # signal that waited for the exchange shows.
    EXCHANGE_MS = 60000

    def stop_while_pending(self, line_args, request_received, sig=signal.SIGINT):
        tool = subprocess.Popen([harness.tool(), *line_args, "--timeout", str(self.EXCHANGE_MS),
                                 "--json", "--summary"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(harness.stop_process, tool, signal.SIGKILL)
        request_received()  # the first read is under way
        os.kill(tool.pid, sig)
        try:
            out, err = tool.communicate(timeout=harness.WAIT)
        except subprocess.TimeoutExpired:
            self.fail("the signal waited for the exchange's time-out")
        self.assertEqual(out, "")
        # A cut exchange is not a meter's failure, and the round is not a failed one.
        self.assertNotIn("pk36-poll: slave 1:", err)
        self.assertRegex(err, r"(?m)^summary slaves=1 rounds=0 completed=0 failed=0 .* "
                              r"errors=0 reconnects=0 interrupted=1$")
        name = {signal.SIGINT: "Ctrl-C (SIGINT)", signal.SIGTERM: "SIGTERM",
                signal.SIGHUP: "SIGHUP"}[sig]
        self.assertIn(f"pk36-poll: stopped by {name}; the round under way (slave 1) was cut "
                      "short, neither completed nor failed\n", err)
        return tool.returncode

    def test_ctrl_c_during_a_tcp_exchange(self):
        # A meter that takes the connection and the request and never answers.
        with socket.create_server(("127.0.0.1", 0)) as listener:
            listener.settimeout(harness.WAIT)
            port = listener.getsockname()[1]
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(signal=sig):
                    connections = []

                    def request_received():
                        connection, _ = listener.accept()
                        connections.append(connection)
                        connection.settimeout(harness.WAIT)
                        self.assertTrue(connection.recv(64), "a request")

                    try:
                        self.assertEqual(self.stop_while_pending(
                            ["--tcp", f"127.0.0.1:{port}"], request_received, sig), 128 + sig)
                    finally:
                        for connection in connections:
                            connection.close()

    def test_ctrl_c_during_a_serial_exchange(self):
        pty = PtyPair()  # nothing answers on the other end
        self.addCleanup(pty.stop)
        meter_end = os.open(pty.meter_end, os.O_RDONLY | os.O_NOCTTY)
        self.addCleanup(os.close, meter_end)

        def request_received():
            ready, _, _ = select.select([meter_end], [], [], harness.WAIT)
            self.assertTrue(ready and os.read(meter_end, 64), "a request")

        self.assertEqual(self.stop_while_pending(["--rtu", pty.tool_end], request_received), 128 + signal.SIGINT)


    def test_a_second_ctrl_c_ends_at_once(self):
        # Standard error is a full pipe nobody reads (a paused pager): after
        # the first Ctrl-C the summary cannot be written.
        tool = subprocess.Popen([harness.tool(), "--simulate-faults", "1", *FAST, "--json",
                                 "--summary"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(tool.stderr.close)
        self.addCleanup(harness.stop_process, tool, signal.SIGKILL)
        wait_until_writing_to_full_stderr(tool)
        os.kill(tool.pid, signal.SIGINT)
        # Taken, the write it cut short is over: the next write to standard
        # error is the summary's.
        wait_until_taken(tool, signal.SIGINT)
        wait_until_writing_to_full_stderr(tool)
        self.assertIsNone(tool.poll(), "the summary waits for its reader")
        # Under qemu-user a signal sent before the tool's handler has run can
        # merge with the one before: another Ctrl-C until one ends the run.
        deadline = time.monotonic() + harness.WAIT
        while tool.poll() is None and time.monotonic() < deadline:
            os.kill(tool.pid, signal.SIGINT)
            try:
                tool.wait(timeout=1)
            except subprocess.TimeoutExpired:
                pass
        self.assertEqual(tool.wait(timeout=harness.WAIT), 128 + signal.SIGINT)


# write and writev (musl's standard streams write with writev; under qemu-user
# the board's tool makes the build machine's system calls).
WRITE_SYSCALLS = {"x86_64": (1, 20), "aarch64": (64, 66), "i686": (4, 146)}.get(
    platform.machine(), (1, 20))


def wait_until_writing_to_full_stderr(proc):
    """Until proc is blocked writing to its standard error, a pipe nobody
    reads: then it is full (Linux shows the system call a process waits in)."""
    deadline = time.monotonic() + harness.WAIT
    while time.monotonic() < deadline:
        with open(f"/proc/{proc.pid}/syscall", encoding="ascii") as f:
            call = f.read().split()
            if len(call) > 1 and int(call[0]) in WRITE_SYSCALLS and call[1] == "0x2":  # fd 2
                return
        time.sleep(0.05)
    raise AssertionError("standard error never filled up")


def wait_until_taken(proc, sig):
    """Until sig, sent to proc, is no longer pending (Linux shows the
    process's pending signals)."""
    bit = 1 << (sig - 1)
    deadline = time.monotonic() + harness.WAIT
    while time.monotonic() < deadline:
        with open(f"/proc/{proc.pid}/status", encoding="ascii") as f:
            pending = [int(l.split()[1], 16) for l in f if l.startswith(("SigPnd:", "ShdPnd:"))]
        if not any(mask & bit for mask in pending):
            return
        time.sleep(0.01)
    raise AssertionError(f"signal {sig} still pending after {harness.WAIT} s")


class SettingsSources(unittest.TestCase):
    def test_odd_sources(self):
        with tempfile.TemporaryDirectory() as d:
            big = os.path.join(d, "big.json")
            with open(big, "wb") as f:
                f.truncate(16 * 1024 * 1024 + 1)
            cases = [  # path, message
                ("/dev/zero", "settings file /dev/zero is larger than 16 MiB"),
                (big, f"settings file {big} is larger than 16 MiB"),
                (d, f"settings file {d} is a directory"),
            ]
            for path, message in cases:
                with self.subTest(path=path):
                    run = run_tool("--settings", path, "--rounds", 1)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stderr, f"pk36-poll: {message}\n")

    def test_settings_from_standard_input(self):
        run = subprocess.run([harness.tool(), "--settings", "-", "--rounds", "1", "--json",
                              "--summary"], input='{"appSetting": {"b_mode": 3}, '
                             '"thresholdSetting": {"ua": {"NMAlarmID": 1, "ID": 2, '
                             '"SignalNumber": 3}}}', capture_output=True, text=True,
                             timeout=harness.WAIT, check=False)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("settings: mode 3, 1 threshold entry", run.stderr)


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True, needs_socat=True))
