#!/usr/bin/python3
"""pk36-poll on the paced RS-485 line (paced_line.py): bytes at their wire
time, meters with their own turnaround, half duplex, and the faults a real
line has. Each case states what the user sees; the line's log shows what
was on the wire."""

import re
import struct
import sys
import unittest

import harness
from harness import PacedLine, expected_values, run_tool, snapshot_values
from paced_line import TOOL, byte_seconds, frame_gap

# A register image with a distinct value in each register the device reads.
MAIN = [a for _, a, _ in harness.SCALED]
ENERGIES = [a for _, high in harness.ENERGY for a in (high, high + 1)]
METER = {a: 2300 + a for a in MAIN + ENERGIES}
FIRST = MAIN[0]
HEALTHY_MS = 30  # a meter's turnaround as most are
RUN_WAIT = 3 * harness.WAIT  # a run that waits on slow meters, bounded
SHORT_MS = 300  # a time-out that ends within a 250 ms meter's reply, before a 400 ms one's


def meter(turnaround_ms=HEALTHY_MS, **faults):
    return {"registers": METER, "turnaround_ms": turnaround_ms, **faults}


def answered(stdout):
    return [int(m.group(1)) for m in re.finditer(r"(?m)^slave (\d+): answered", stdout)]


def requests(log):
    return [e for e in log if e["from"] == TOOL]


class OnThePacedLine(unittest.TestCase):
    def start(self, layout, parity="N"):
        line = PacedLine(layout, parity)
        self.addCleanup(line.stop)
        return line

    def rounds(self, line, *args):
        """A polling run of three rounds as fast as the line allows."""
        return run_tool("--rtu", line.device, "--json", "--rounds", 3, "--interval", 0, *args,
                        timeout=RUN_WAIT)


class Polling(OnThePacedLine):
    def test_rounds_back_to_back_never_talk_over_a_reply(self):
        for parity in ("N", "E"):  # 10 and 11 bits a byte
            with self.subTest(parity=parity):
                line = self.start({1: meter()}, parity)
                run = self.rounds(line, "--parity", parity)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([snapshot_values(l) for l in run.stdout.splitlines()],
                                 3 * [expected_values(METER)])
                log = line.stop()
                self.assertEqual([e["from"] for e in log], 6 * [TOOL, 1])
                self.assertEqual([e["garbled"] for e in log], 12 * [0])

    def test_the_line_is_silent_for_a_frames_gap_before_each_request(self):
        line = self.start({1: meter(), 2: meter()})
        run = self.rounds(line, "--slave", "1,2")
        self.assertEqual(run.returncode, 0, run.stderr)
        gap_ms = 1000 * frame_gap(9600, byte_seconds(9600, "N", 1))
        silences = [r["silence_ms"] for r in requests(line.stop())[1:]]
        self.assertEqual(len(silences), 11)
        self.assertGreaterEqual(min(silences), gap_ms)

    def test_a_slow_meter_does_not_knock_out_a_healthy_one(self):
        # Slave 1's reply is still on the wire when its time-out ends.
        line = self.start({1: meter(250), 2: meter()})
        run = self.rounds(line, "--slave", "1,2", "--timeout", SHORT_MS)
        slaves = [harness.slave_and_values(l)[0] for l in run.stdout.splitlines()]
        self.assertEqual(slaves.count(2), 3, run.stderr)
        sent = requests(line.stop())
        self.assertTrue(sent)
        self.assertEqual([r for r in sent if r["garbled"]], [])

    def test_a_late_reply_is_named_with_its_time(self):
        line = self.start({1: meter(400)})
        # One try: a retry's longer listening would take the late reply.
        run = run_tool("--rtu", line.device, "--json", "--rounds", 1, "--retries", 0,
                       "--timeout", SHORT_MS, timeout=RUN_WAIT)
        self.assertEqual(run.returncode, 5, run.stderr)
        found = re.search(r"slave 1 answered after (\d+) ms: set --timeout (\d+) or more",
                          run.stderr)
        self.assertTrue(found, run.stderr)
        after, advice = int(found.group(1)), int(found.group(2))
        self.assertGreaterEqual(after, 400)
        self.assertGreater(advice, after)

    def test_a_meter_that_misses_every_second_request_completes_rounds_with_retries(self):
        line = self.start({1: meter(miss_every=2)})
        run = self.rounds(line, "--retries", 1, "--summary")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.stdout.splitlines()), 3)
        again = re.search(r"(?m)^failed exchanges: .*; reads sent again: (\d+)$", run.stderr)
        self.assertTrue(again, run.stderr)
        self.assertGreater(int(again.group(1)), 0)


class StrayBytes(OnThePacedLine):
    def test_a_gap_inside_a_reply_is_accepted(self):
        # A USB adapter hands a frame over in pieces.
        line = self.start({1: meter(gap_ms=20, gap_at=10)})
        run = self.rounds(line)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(len(run.stdout.splitlines()), 3)

    def test_a_round_succeeds_despite_a_stray_byte(self):
        cases = [  # the fault on every reply
            {"noise_before_ms": 6},  # a frame of its own by the silence after it
            {"noise_before_ms": 20},
            {"noise_after_ms": 10},  # before the next request
            {"trailing": 1},  # glued to the reply
        ]
        for fault in cases:
            with self.subTest(fault=fault):
                run = self.rounds(self.start({1: meter(**fault)}))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual([snapshot_values(l) for l in run.stdout.splitlines()],
                                 3 * [expected_values(METER)])


class ReadAndWrite(OnThePacedLine):
    def test_read_of_each_type(self):
        line = self.start({1: meter()})
        energy = ENERGIES[0]
        word = lambda a: METER[a]
        pair = lambda a, b: (word(a) << 16) | word(b)
        cases = [  # --read, address: value
            (f"3:{FIRST}:{len(MAIN)}", {a: word(a) for a in MAIN}),
            (f"3:{energy}:2:u32", {energy: pair(energy, energy + 1),
                                   energy + 2: pair(energy + 2, energy + 3)}),
            (f"3:{energy}:1:s32:cdab", {energy: pair(energy + 1, energy)}),
            (f"3:{FIRST}:1:float32", {FIRST: struct.unpack(">f", struct.pack(
                ">HH", word(FIRST), word(FIRST + 1)))[0]}),
        ]
        for read, values in cases:
            with self.subTest(read=read):
                run = run_tool("--rtu", line.device, "--read", read, timeout=RUN_WAIT)
                self.assertEqual(run.returncode, 0, run.stderr)
                got = {int(m.group(1)): float(m.group(2)) for m in re.finditer(
                    r"(?m)^ +(\d+) +(?:0x[0-9a-f]{4} +)+(\S+)$", run.stdout)}
                self.assertEqual(got.keys(), values.keys(), run.stdout)
                for address, value in values.items():
                    self.assertAlmostEqual(got[address], value, places=2)

    def test_a_write_is_confirmed_and_reads_back(self):
        line = self.start({1: meter()})
        target = MAIN[2]
        run = run_tool("--rtu", line.device, "--write", f"{target}=2311", "--read",
                       f"3:{target}:1", timeout=RUN_WAIT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(f"slave 1: write {target}=2311: confirmed\n", run.stdout)
        self.assertRegex(run.stdout, rf"(?m)^ +{target} +0x0907 +2311$")


    def test_a_write_that_got_no_answer_is_not_sent_again(self):
        # Its outcome is unknown: a second write could act twice.
        line = self.start({1: meter(miss_every=1)})
        run = run_tool("--rtu", line.device, "--write", f"{MAIN[2]}=2311", "--retries", 2,
                       timeout=RUN_WAIT)
        self.assertEqual(run.returncode, 4, run.stdout + run.stderr)
        self.assertEqual(len(requests(line.stop())), 1)


class Scan(OnThePacedLine):
    METERS_AT = [1, 4, 8]  # the first, one amid silent ones, the last

    def scan(self, turnaround_ms):
        line = self.start({a: meter(turnaround_ms) for a in self.METERS_AT})
        run = run_tool("--rtu", line.device, "--scan", "1-8", timeout=RUN_WAIT)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(answered(run.stdout), self.METERS_AT, run.stdout)

    def test_meters_of_a_common_turnaround_are_all_found(self):
        self.scan(HEALTHY_MS)

    def test_slow_meters_are_all_found_with_the_default_time_out(self):
        self.scan(150)

    def test_meters_slower_than_the_exchanges_time_out_are_all_found(self):
        self.scan(400)


if __name__ == "__main__":
    sys.exit(harness.main())
