#!/usr/bin/python3
"""pk36-poll over Modbus TCP against pymodbus on 127.0.0.1."""

import os
import re
import signal
import sys
import tempfile
import unittest

import harness
from harness import (MeterServer, ToolRun, expected_values, run_tool, slave_and_values,
                     snapshot_values)

# Registers that exercise every conversion: 2301 / 10 is not 230.1 in single
# precision, 65535 stays unsigned, an energy counter past 16 bits, one with
# the top bit set (negative), one below 1000.
METER = {70: 2301, 71: 2205, 72: 2299, 73: 3984, 74: 3990, 75: 3979,
         76: 12345, 77: 1, 78: 65535, 79: 2760, 80: 2686, 81: 2488, 82: 7934,
         83: 892, 84: 868, 85: 804, 86: 2564, 87: 2900, 88: 2823, 89: 2614, 90: 8337,
         91: 998, 92: 5002, 93: 1, 94: 2, 95: 0, 96: 999, 97: 0xFFFF, 98: 0, 99: 0x0012, 100: 0xD687}
# A time-out no busy machine reaches, for the exchanges that must be answered.
SURE = ["--timeout", 10000]


class TcpMeter(unittest.TestCase):
    def setUp(self):
        self.server = MeterServer({1: METER})
        self.addCleanup(lambda: self.server.stop())  # the server a test ends with
        self.line = f"127.0.0.1:{self.server.port}"

    def test_json_carries_the_registers_values(self):
        run = run_tool("--tcp", self.line, "--json", "--rounds", 2, "--interval", 0, *SURE)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines(keepends=True)
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertTrue(line.endswith("}\n"))
            self.assertEqual(snapshot_values(line), expected_values(METER))

    def test_writes_are_confirmed_by_the_meter_and_read_back(self):
        run = run_tool("--tcp", self.line, "--write", "70=2345", "--write", "93=3,0",
                       "--rounds", 1, "--json", *SURE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("slave 1: write 70=2345: confirmed", run.stderr)
        self.assertIn("slave 1: write 93=3,0: confirmed", run.stderr)
        values = snapshot_values(run.stdout)
        self.assertEqual(values, expected_values({**METER, 70: 2345, 93: 3, 94: 0}))

    def test_a_refused_write_is_reported_as_such(self):
        # The meter holds 300 registers: 400 is outside them.
        run = run_tool("--tcp", self.line, "--write", "400=1", *SURE)
        self.assertEqual(run.returncode, 4)
        self.assertEqual("slave 1: write 400=1: the meter refused: exception 2 "
                         "(illegal data address)\n", run.stdout)

    def test_a_meter_that_stops_answering_fails_rounds_until_it_answers_again(self):
        tool = ToolRun("--tcp", self.line, "--json", "--interval", 0.1, "--timeout", 200,
                       "--summary")
        self.addCleanup(tool.close)
        tool.out.next()
        self.server.pause()
        tool.err.wait_for(r"^pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave 1: "
                          rf"({harness.MAIN_READ_TEXT}|{harness.ENERGY_READ_TEXT}): "
                          r"no answer within 200 ms$")
        tool.err.wait_for(r"no answer within 200 ms")
        self.server.resume()
        # Answers to the requests queued meanwhile must not pass for current ones.
        for _ in range(3):
            self.assertEqual(snapshot_values(tool.out.next()), expected_values(METER))
        self.assertEqual(tool.interrupt(), 128 + signal.SIGINT)
        summary = harness.parse_summary("".join(tool.err.rest()))
        self.assertGreaterEqual(summary["failed"], 2)
        self.assertEqual(summary["sendsp"], summary["completed"])

    def test_a_late_reply_does_not_pass_for_the_next_rounds(self):
        tool = ToolRun("--tcp", self.line, "--json", "--interval", 0.2, "--timeout", 1000)
        self.addCleanup(tool.close)
        tool.out.next()
        self.server.pause()
        # The round under way times out; the reply to its request comes late.
        tool.err.wait_for(r"no answer within 1000 ms$")
        self.server.resume()
        got = [tool.out.next() for _ in range(3)]
        status = tool.interrupt()
        errors = [l for l in tool.err.seen + tool.err.rest()
                  if re.match(r"pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave", l)]
        self.assertTrue(errors, "the late round timed out")
        for line in errors:
            self.assertRegex(line, r"no answer within 1000 ms$")
        for line in got:
            self.assertEqual(snapshot_values(line), expected_values(METER))
        self.assertEqual(status, 128 + signal.SIGINT)

    def test_a_dropped_connection_is_reopened(self):
        tool = ToolRun("--tcp", self.line, "--json", "--interval", 0.1, "--timeout", 500)
        self.addCleanup(tool.close)
        self.assertEqual(snapshot_values(tool.out.next()), expected_values(METER))
        port = self.server.port
        self.server.stop()
        changed = {**METER, 70: 2400}
        self.server = MeterServer({1: changed}, tcp_port=port)
        for _ in range(100):
            if snapshot_values(tool.out.next()) == expected_values(changed):
                break
        else:
            self.fail("the tool did not reconnect")
        self.assertEqual(tool.interrupt(), 128 + signal.SIGINT)


class TcpLine(unittest.TestCase):
    def test_several_slaves_are_polled_in_turn(self):
        meters = {slave: {**METER, 70: 2300 + slave, 82: 1000 * slave} for slave in (1, 2, 3)}
        server = MeterServer(meters)
        self.addCleanup(server.stop)
        run = run_tool("--tcp", f"127.0.0.1:{server.port}", "--slave", "1,2,3", "--json",
                       "--rounds", 2, "--interval", 0, *SURE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([slave_and_values(l) for l in run.stdout.splitlines()],
                         2 * [(s, expected_values(meters[s])) for s in (1, 2, 3)])

    def test_a_meter_answering_with_an_exception(self):
        # This meter holds registers 0..79 only: the main block runs past them.
        server = MeterServer({1: {"size": 80, "registers": {}}})
        self.addCleanup(server.stop)
        run = run_tool("--tcp", f"127.0.0.1:{server.port}", "--json", "--rounds", 2,
                       "--interval", 0, *SURE)
        self.assertEqual(run.returncode, 5)
        self.assertEqual(run.stdout, "")
        self.assertEqual(harness.without_times(harness.without_warning(run.stderr)),
                         2 * f"pk36-poll: slave 1: {harness.MAIN_READ_TEXT}: "
                         "exception 2 (illegal data address)\n")

    def test_a_scan_names_each_address_answered_exception_or_silent(self):
        # Slave 3 holds registers 0..59 only: it refuses register 70.
        server = MeterServer({1: METER, 3: {"size": 60, "registers": {}}})
        self.addCleanup(server.stop)
        # A time-out no busy machine reaches for the meter that answers.
        run = run_tool("--tcp", f"127.0.0.1:{server.port}", "--scan", "1-4", "--timeout", 1000)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout.splitlines(), [
            "slave 1: answered (register 70 = 2301)",
            "slave 2: silent (no answer within 1000 ms)",
            "slave 3: exception 2 (illegal data address) (a device is there)",
            "slave 4: silent (no answer within 1000 ms)",
            "scan 1-4: 4 asked, 1 answered (1), 1 with an exception (3), 2 silent"])
        self.assertEqual(run.stderr, "")
        run = run_tool("--tcp", f"127.0.0.1:{server.port}", "--scan", "5")
        self.assertEqual(run.returncode, 5)
        self.assertEqual(run.stdout.splitlines()[0], "slave 5: silent (no answer within 300 ms)",
                         "the short time-out of a scan")

    def test_a_trace_shows_each_exchange_also_of_a_round_that_failed_halfway(self):
        # Registers up to 93: the main block is read, the energies refused.
        server = MeterServer({1: {"size": 94, "registers": {70: 2301, 92: 5002}}})
        self.addCleanup(server.stop)
        run = run_tool("--tcp", f"127.0.0.1:{server.port}", "--trace", "--rounds", 1, "--json",
                       "--summary", *SURE)
        self.assertEqual(run.returncode, 5)
        lines = run.stderr.splitlines()
        first = lines.index(next(l for l in lines if harness.MAIN_READ_TEXT in l))
        self.assertRegex(lines[first], r"^\d\d:\d\d:\d\d\.\d{3} slave 1 function 03 "
                                       rf"{harness.MAIN_READ_TEXT}$")
        # The MBAP header first: transaction, protocol 0, length; a bar before the unit id.
        self.assertEqual(lines[first + 1], "  request 00 01 00 00 00 06 | 01 03 00 46 00 17")
        self.assertRegex(lines[first + 2], r"^  reply   00 01 00 00 00 31 \| 01 03 2e 08 fd 00 00 .* 13 8a "
                                           r"\(after \d+\.\d\d ms\)$")
        self.assertEqual(lines[first + 3], "       70   2301 0x08fd  phase A voltage: 230.1 V")
        self.assertEqual(lines[first + 25], "       92   5002 0x138a  frequency: 50.02 Hz")
        self.assertRegex(lines[first + 26], rf"slave 1 function 03 {harness.ENERGY_READ_TEXT}$")
        self.assertEqual(lines[first + 27], "  request 00 02 00 00 00 06 | 01 03 00 5d 00 08")
        self.assertRegex(lines[first + 28], r"^  reply   00 02 00 00 00 03 \| 01 83 02 \(after \d+\.\d\d ms\): "
                                            r"exception 2 \(illegal data address\)$")
        self.assertRegex(run.stderr, r"(?m)^response times: min \d+\.\d\d ms, median \d+\.\d\d ms, "
                                     r"max \d+\.\d\d ms \(2 answers\)$")

    def test_a_trace_to_a_file_and_of_a_time_out(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "trace.txt")
            self.server = MeterServer({1: METER})
            self.addCleanup(self.server.stop)
            line = f"127.0.0.1:{self.server.port}"
            run = run_tool("--tcp", line, f"--trace={path}", "--rounds", 1, "--json", *SURE)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stderr, "")
            with open(path, encoding="utf-8") as f:
                trace = f.read()
            self.assertIn("\n       94      2 0x0002  forward active energy, low word: 65 kWh\n",
                          trace)
            self.assertIn("\n       97  65535 0xffff  inductive reactive energy, high word\n",
                          trace)
        run = run_tool("--tcp", line, "--slave", 9, "--trace", "--rounds", 1, "--timeout", 200,
                       "--json")
        self.assertRegex(run.stderr, r"(?m)^  no reply \(after \d+\.\d\d ms\): no answer within "
                                     r"200 ms$")

    def test_slave_ranges(self):
        meters = {slave: {**METER, 70: 2300 + slave} for slave in (1, 2, 3, 7)}
        server = MeterServer(meters)
        self.addCleanup(server.stop)
        run = run_tool("--tcp", f"127.0.0.1:{server.port}", "--slave", "1-3,7", "--json",
                       "--rounds", 1, *SURE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([slave_and_values(l) for l in run.stdout.splitlines()],
                         [(s, expected_values(meters[s])) for s in (1, 2, 3, 7)])

    def test_a_refused_connection_is_one_clear_line(self):
        port = harness.free_port()
        run = run_tool("--tcp", f"127.0.0.1:{port}", "--rounds", 1)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, f"pk36-poll: cannot connect to 127.0.0.1:{port}: "
                                     "Connection refused\n")


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True))
