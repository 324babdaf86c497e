#!/usr/bin/python3
"""pk36-poll as people run it: in pipelines that close early, stopped with
Ctrl-C while an exchange is pending, fed settings from odd places."""

import os
import signal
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

    def stop_while_pending(self, line_args, sig=signal.SIGINT):
        tool = subprocess.Popen([harness.tool(), *line_args, "--timeout", "20000", "--json",
                                 "--summary"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(harness.stop_process, tool, signal.SIGKILL)
        time.sleep(0.5)  # the first read is under way
        sent = time.monotonic()
        os.kill(tool.pid, sig)
        out, err = tool.communicate(timeout=harness.WAIT)
        took = time.monotonic() - sent
        self.assertLess(took, 5.0, "the signal waited for the exchange's time-out")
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
        server = MeterServer({1: {}})
        self.addCleanup(server.stop)
        server.pause()
        self.addCleanup(server.resume)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                self.assertEqual(self.stop_while_pending(
                    ["--tcp", f"127.0.0.1:{server.port}"], sig), 128 + sig)

    def test_ctrl_c_during_a_serial_exchange(self):
        pty = PtyPair()  # nothing answers on the other end
        self.addCleanup(pty.stop)
        self.assertEqual(self.stop_while_pending(["--rtu", pty.tool_end]), 128 + signal.SIGINT)


    def test_a_second_ctrl_c_ends_at_once(self):
        # Standard error is a full pipe nobody reads (a paused pager): after
        # the first Ctrl-C the summary cannot be written.
        tool = subprocess.Popen([harness.tool(), "--simulate-faults", "1", *FAST, "--json",
                                 "--summary"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(tool.stderr.close)
        self.addCleanup(harness.stop_process, tool, signal.SIGKILL)
        time.sleep(1)
        os.kill(tool.pid, signal.SIGINT)
        time.sleep(0.5)
        self.assertIsNone(tool.poll(), "the summary waits for its reader")
        os.kill(tool.pid, signal.SIGINT)
        self.assertEqual(tool.wait(timeout=5), 128 + signal.SIGINT)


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
                    run = run_tool("--settings", path, "--rounds", 1, timeout=10)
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
