#!/usr/bin/python3
"""pk36-poll --read: any registers, with function 03 or 04, in each type and
word order, against pymodbus over TCP and over RTU on a pseudo-terminal
pair; a meter's exception and a silent slave each named on their own line."""

import json
import signal
import socket
import struct
import subprocess
import sys
import unittest

import harness
from harness import MeterServer, PtyPair, ToolRun, run_tool


def words(fmt, value):
    """The two registers of a 32-bit value, high word first."""
    raw = struct.unpack(">I", struct.pack(">" + fmt, value))[0]
    return raw >> 16, raw & 0xFFFF


F230 = words("f", 230.1)
NAN = (0x7FC0, 0x0000)
INF = (0xFF80, 0x0000)
METER = {70: 2301, 79: 64436, 93: 0x0001, 94: 0xE240, 95: 0xFB50, 96: 0xFFFF,
         200: F230[0], 201: F230[1], 202: NAN[0], 203: NAN[1], 204: INF[0], 205: INF[1],
         # the same float with its words the other way round
         210: F230[1], 211: F230[0]}
INPUT = {70: 1234, 71: 0xFFFF}
# A generous time-out for the meter that answers: a busy machine must not fail it.
TIMEOUT = ["--timeout", 2000]


class TcpRead(unittest.TestCase):
    def setUp(self):
        self.server = MeterServer({2: {"registers": METER, "input": INPUT}})
        self.addCleanup(self.server.stop)
        self.line = ["--tcp", f"127.0.0.1:{self.server.port}"]

    def test_each_type_and_word_order_one_line_per_value(self):
        run = run_tool(*self.line, "--slave", 2, *TIMEOUT, "--read", "3:70:1",
                       "--read", "3:79:1:s16", "--read", "3:93:2:u32", "--read", "3:93:2:s32",
                       "--read", "3:200:3:float32", "--read", "3:210:1:float32:cdab")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout.splitlines(), [
            "slave 2: holding register 70 (function 03) as u16",
            "   70  0x08fd  2301",
            "slave 2: holding register 79 (function 03) as s16",
            "   79  0xfbb4  -1100",
            "slave 2: holding registers 93-96 (function 03) as u32 abcd",
            "   93  0x0001 0xe240  123456",
            "   95  0xfb50 0xffff  4216389631",
            "slave 2: holding registers 93-96 (function 03) as s32 abcd",
            "   93  0x0001 0xe240  123456",
            "   95  0xfb50 0xffff  -78577665",
            "slave 2: holding registers 200-205 (function 03) as float32 abcd",
            "  200  0x4366 0x199a  230.1",
            "  202  0x7fc0 0x0000  nan",
            "  204  0xff80 0x0000  -inf",
            "slave 2: holding registers 210-211 (function 03) as float32 cdab",
            "  210  0x199a 0x4366  230.1",
        ])

    def test_function_04_reads_the_input_registers(self):
        run = run_tool(*self.line, "--slave", 2, *TIMEOUT, "--read", "4:70:2:s16")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, "slave 2: input registers 70-71 (function 04) as s16\n"
                                     "   70  0x04d2  1234\n"
                                     "   71  0xffff  -1\n")

    def test_an_exception_is_named_and_the_run_fails(self):
        # The meter holds registers 0-299.
        run = run_tool(*self.line, "--slave", 2, *TIMEOUT, "--read", "3:299:2")
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stdout, "")
        self.assertEqual(run.stderr,
                         "pk36-poll: slave 2: read 3:299:2: exception 2 (illegal data address)\n")

    def test_a_silent_slave_times_out_and_the_next_one_is_still_read(self):
        run = run_tool(*self.line, "--slave", "3,2", "--timeout", 1000, "--read", "3:70:1")
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stderr, "pk36-poll: slave 3: read 3:70:1: no answer within 1000 ms\n")
        self.assertEqual(run.stdout, "slave 2: holding register 70 (function 03) as u16\n"
                                     "   70  0x08fd  2301\n")

    def test_a_write_read_back(self):
        run = run_tool(*self.line, "--slave", 2, *TIMEOUT, "--write", "40=7", "--read", "3:40:1")
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout, "slave 2: write 40=7: confirmed\n"
                                     "slave 2: holding register 40 (function 03) as u16\n"
                                     "   40  0x0007  7\n")

    def test_with_json_rounds_the_reads_go_to_standard_error(self):
        run = run_tool(*self.line, "--slave", 2, *TIMEOUT, "--read", "3:70:1", "--json",
                       "--rounds", 1)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.stdout.splitlines()), 1)
        json.loads(run.stdout)
        self.assertEqual(run.stderr, "slave 2: holding register 70 (function 03) as u16\n"
                                     "   70  0x08fd  2301\n")


class StoppedRead(unittest.TestCase):
    def test_ctrl_c_while_a_read_waits_says_so(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            listener.settimeout(harness.WAIT)
            port = listener.getsockname()[1]
            tool = ToolRun("--tcp", f"127.0.0.1:{port}", "--timeout", 60000, "--read", "3:70:1")
            self.addCleanup(tool.close)
            peer, _ = listener.accept()
            with peer:
                peer.settimeout(harness.WAIT)
                request = b""
                while len(request) < 12:  # the whole request is out: the read waits
                    request += peer.recv(12 - len(request))
                self.assertEqual(request[6:], bytes.fromhex("010300460001"))
                self.assertEqual(tool.interrupt(), 128 + signal.SIGINT)
        self.assertEqual(tool.err.rest(),
                         ["pk36-poll: slave 1: read 3:70:1: stopped before the reply came\n"])
        self.assertEqual(tool.out.rest(), [])

    def test_a_closed_standard_output_stops_the_run_before_the_line_opens(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            run = subprocess.run(f'"$PK36_POLL" --tcp 127.0.0.1:{port} --read 3:70:1 >&-',
                                 shell=True, capture_output=True, text=True,
                                 timeout=harness.WAIT, check=False)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(run.stderr,
                             "pk36-poll: cannot write to standard output: it is closed\n")
            listener.settimeout(0)
            with self.assertRaises(BlockingIOError, msg="no connection was made"):
                listener.accept()


class RtuRead(unittest.TestCase):
    def test_values_an_exception_and_a_silent_slave_on_a_serial_line(self):
        pty = PtyPair()
        self.addCleanup(pty.stop)
        server = MeterServer({1: {"registers": METER, "input": INPUT}}, rtu=pty.meter_end)
        self.addCleanup(server.stop)
        run = run_tool("--rtu", pty.tool_end, "--slave", "1,4", *TIMEOUT,
                       "--read", "3:93:1:u32", "--read", "4:71:1:s16", "--read", "3:299:2")
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stdout, "slave 1: holding registers 93-94 (function 03) as u32 abcd\n"
                                     "   93  0x0001 0xe240  123456\n"
                                     "slave 1: input register 71 (function 04) as s16\n"
                                     "   71  0xffff  -1\n")
        self.assertEqual(run.stderr.splitlines(), [
            "pk36-poll: slave 4: read 3:93:1:u32: no answer within 2000 ms",
            "pk36-poll: slave 4: read 4:71:1:s16: no answer within 2000 ms",
            "pk36-poll: slave 1: read 3:299:2: exception 2 (illegal data address)",
            "pk36-poll: slave 4: read 3:299:2: no answer within 2000 ms",
        ])


class SimulatedRead(unittest.TestCase):
    def test_the_simulated_meter_has_holding_registers_only(self):
        run = run_tool("--read", "3:40:1", "--read", "4:40:1")
        self.assertEqual(run.returncode, 4)
        self.assertEqual(run.stdout, "slave 1: holding register 40 (function 03) as u16\n"
                                     "   40  0x0000  0\n")
        self.assertEqual(run.stderr,
                         "pk36-poll: slave 1: read 4:40:1: exception 1 (illegal function)\n")

    def test_a_read_no_meter_can_answer_is_a_usage_error(self):
        run = run_tool("--read", "3:70:1:u32:badc")
        self.assertEqual(run.returncode, 2)
        self.assertEqual(run.stderr, "pk36-poll: --read: '3:70:1:u32:badc': the word order is "
                                     "abcd (high word first) or cdab (low word first)\n"
                                     "Try 'pk36-poll --help'.\n")


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True, needs_socat=True))
