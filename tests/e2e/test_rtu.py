#!/usr/bin/python3
"""pk36-poll over Modbus RTU against pymodbus on one end of a pseudo-terminal
pair made by socat, the tool on the other end, as on an RS-485 line."""

import signal
import sys
import unittest

import harness
from harness import MeterServer, PtyPair, ToolRun, expected_values, run_tool, snapshot_values

METER = {70: 2301, 71: 2205, 72: 2299, 73: 3984, 74: 3990, 75: 3979,
         76: 12345, 77: 1, 78: 65535, 79: 2760, 80: 2686, 81: 2488, 82: 7934,
         83: 892, 84: 868, 85: 804, 86: 2564, 87: 2900, 88: 2823, 89: 2614, 90: 8337,
         91: 998, 92: 5002, 93: 2, 94: 0x1234, 95: 0x8000, 96: 0, 97: 0, 98: 1000, 99: 0, 100: 7}
# A time-out no busy machine reaches, for the exchanges that must be answered.
SURE = ["--timeout", 10000]


class RtuLine(unittest.TestCase):
    def start(self, meters):
        self.pty = PtyPair()
        self.addCleanup(self.pty.stop)
        self.server = MeterServer(meters, rtu=self.pty.meter_end)
        self.addCleanup(self.server.stop)
        return self.pty.tool_end

    def test_json_carries_the_registers_values(self):
        line = self.start({1: METER})
        # A generous time-out: a busy machine must not fail these rounds.
        run = run_tool("--rtu", line, "--baud", 9600, "--json", "--rounds", 2, "--interval", 0,
                       "--timeout", 2000)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 2)
        for line in lines:
            self.assertEqual(snapshot_values(line), expected_values(METER))

    def test_writes_are_confirmed_by_the_meter_and_read_back(self):
        line = self.start({1: METER})
        run = run_tool("--rtu", line, "--write", "72=2311", "--write", "99=1,2", "--rounds", 1,
                       "--json", "--timeout", 2000)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("slave 1: write 72=2311: confirmed", run.stderr)
        self.assertIn("slave 1: write 99=1,2: confirmed", run.stderr)
        self.assertEqual(snapshot_values(run.stdout),
                         expected_values({**METER, 72: 2311, 99: 1, 100: 2}))

    def test_a_meter_that_stops_answering_fails_rounds_until_it_answers_again(self):
        line = self.start({1: METER})
        # The default time-out at 9600 baud: serial-line practice's second.
        tool = ToolRun("--rtu", line, "--json", "--interval", 0.1)
        self.addCleanup(tool.close)
        self.assertEqual(snapshot_values(tool.out.next()), expected_values(METER))
        self.server.pause()
        tool.err.wait_for(r"^pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave 1: "
                          rf"({harness.MAIN_READ_TEXT}|{harness.ENERGY_READ_TEXT}): "
                          r"no answer within 1000 ms$")
        self.server.resume()
        for _ in range(3):
            self.assertEqual(snapshot_values(tool.out.next()), expected_values(METER))
        self.assertEqual(tool.interrupt(), 128 + signal.SIGINT)

    def test_several_slaves_share_the_line_and_a_missing_one_times_out(self):
        meters = {slave: {**METER, 70: 2300 + slave} for slave in (1, 2, 3)}
        line = self.start(meters)
        # Each read once: the time-out is long, for a loaded machine.
        run = run_tool("--rtu", line, "--slave", "1,2,4,3", "--json", "--rounds", 2,
                       "--interval", 0, "--timeout", 5000, "--retries", 0)
        self.assertEqual(run.returncode, 5, "slave 4 never completed a round")
        # Each line names its slave: the one that failed leaves no gap to guess at.
        self.assertEqual([harness.slave_and_values(l) for l in run.stdout.splitlines()],
                         2 * [(s, expected_values(meters[s])) for s in (1, 2, 3)])
        self.assertEqual(harness.without_times(harness.without_warning(run.stderr)),
                         2 * f"pk36-poll: slave 4: {harness.MAIN_READ_TEXT}: "
                         "no answer within 5000 ms\n")

    def test_a_scan_and_a_slave_range(self):
        device = self.start({2: METER, 3: METER, 4: {"size": 60, "registers": {}}})
        run = run_tool("--rtu", device, "--scan", "1-5", "--timeout", 3000)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual(lines[1:4], ["slave 2: answered (register 70 = 2301)",
                                      "slave 3: answered (register 70 = 2301)",
                                      "slave 4: exception 2 (illegal data address) "
                                      "(a device is there)"])
        for line in (lines[0], lines[4]):
            self.assertRegex(line, r"^slave [15]: silent \(no answer within 3000 ms\)$")
        self.assertEqual(lines[5], "scan 1-5: 5 asked, 2 answered (2, 3), 1 with an exception (4), "
                                   "2 silent")
        run = run_tool("--rtu", device, "--slave", "2-3", "--json", "--rounds", 1, *SURE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([harness.slave_and_values(l) for l in run.stdout.splitlines()],
                         [(2, expected_values(METER)), (3, expected_values(METER))])

    def test_a_trace_shows_the_frames_with_their_crc(self):
        device = self.start({1: METER})
        run = run_tool("--rtu", device, "--trace", "--rounds", 1, "--json", "--summary", *SURE)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stderr.splitlines()
        self.assertRegex(lines[0], r"^\d\d:\d\d:\d\d\.\d{3} slave 1 function 03 "
                                   rf"{harness.MAIN_READ_TEXT}$")
        self.assertEqual(lines[1], "  request 01 03 00 46 00 17 e4 11")
        self.assertRegex(lines[2], r"^  reply   01 03 2e 08 fd 08 9d .* \(after \d+\.\d\d ms\)$")
        self.assertEqual(lines[3], "       70   2301 0x08fd  phase A voltage: 230.1 V")
        self.assertIn("       78  65535 0xffff  phase C current: 65.535 A", lines)
        self.assertEqual(lines[27], "  request 01 03 00 5d 00 08 d5 de")
        self.assertIn("       96      0 0x0000  reverse active energy, low word: -2147483 kWh",
                      lines)
        self.assertRegex(run.stderr, r"(?m)^response times: .* \(2 answers\)$")

    def test_a_serial_device_that_does_not_exist_is_one_clear_line(self):
        run = run_tool("--rtu", "/dev/pk36-no-such-tty", "--rounds", 1)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, "pk36-poll: cannot open serial device /dev/pk36-no-such-tty: "
                                     "No such file or directory\n")


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True, needs_socat=True))
