#!/usr/bin/python3
"""The paced line's own model, in process and on a clock of the test's: a
character's and a frame's silence at each setting, the meters' answers,
when each byte reaches the tool, the half duplex wire and each fault."""

import struct
import sys
import unittest

import harness
from faulty_peer import crc16
from paced_line import (ILLEGAL_ADDRESS, ILLEGAL_FUNCTION, ILLEGAL_VALUE, NOISE_BYTE,
                        READ_HOLDING, WRITE_MANY, WRITE_ONE, Line, byte_seconds, frame_gap,
                        with_crc)

BAUD_S = byte_seconds(9600, "N", 1)
FIRST = harness.SCALED[0][1]  # the first register of the meter's main block
COUNT = len(harness.SCALED)
REGISTERS = {str(FIRST + k): 2300 + k for k in range(COUNT)}


def read(slave, start=FIRST, count=COUNT, function=READ_HOLDING):
    return with_crc(struct.pack(">BBHH", slave, function, start, count))


def reply_to_read(slave, values):
    return with_crc(bytes([slave, READ_HOLDING, 2 * len(values)]) +
                    b"".join(struct.pack(">H", v) for v in values))


def run(line, sends, until=2.0):
    """Runs the line from 0 to until, the tool sending [(time, bytes)];
    returns what the tool received, [(time, byte)]."""
    sends, got, now = sorted(sends), [], 0.0
    while True:
        times = [t for t in (line.next_event(), sends[0][0] if sends else None) if t is not None]
        if not times or min(times) > until:
            return got
        now = max(now, min(times))
        while sends and sends[0][0] <= now:
            line.from_tool(sends.pop(0)[1], now)
        got += [(now, b) for b in line.advance(now)]


def received(got):
    return bytes(b for _, b in got)


def meters(**faults):
    return {1: {"registers": REGISTERS, "turnaround_ms": 30, **faults}}


class Timing(unittest.TestCase):
    def test_a_characters_time_and_the_silence_that_ends_a_frame(self):
        cases = [  # baud, parity, stop bits, bits a byte, frame gap (s)
            (9600, "N", 1, 10, 3.5 * 10 / 9600),
            (9600, "E", 1, 11, 3.5 * 11 / 9600),
            (9600, "N", 2, 11, 3.5 * 11 / 9600),
            (19200, "O", 1, 11, 3.5 * 11 / 19200),
            (38400, "N", 1, 10, 0.00175),
            (115200, "E", 1, 11, 0.00175),
        ]
        for baud, parity, stop, bits, gap in cases:
            with self.subTest(baud=baud, parity=parity, stop=stop):
                byte_s = byte_seconds(baud, parity, stop)
                self.assertAlmostEqual(byte_s, bits / baud)
                self.assertAlmostEqual(frame_gap(baud, byte_s), gap)

    def test_a_reply_comes_after_the_request_the_turnaround_and_its_own_wire_time(self):
        for parity in ("N", "E"):
            with self.subTest(parity=parity):
                byte_s = byte_seconds(9600, parity, 1)
                got = run(Line(meters(), parity), [(0.0, read(1))])
                values = [2300 + k for k in range(COUNT)]
                self.assertEqual(received(got), reply_to_read(1, values))
                start = 8 * byte_s + 0.030
                self.assertAlmostEqual(got[0][0], start + byte_s)
                self.assertAlmostEqual(got[-1][0], start + len(got) * byte_s)


class Answers(unittest.TestCase):
    def test_what_a_meter_answers(self):
        values = lambda *v: reply_to_read(1, v)
        exception = lambda fn, code: with_crc(bytes([1, fn | 0x80, code]))
        write_many = with_crc(struct.pack(">BBHHB", 1, WRITE_MANY, FIRST + 1, 2, 4) +
                              struct.pack(">HH", 7, 8))
        cases = [  # what the tool sends one after another, what comes back
            ([read(1, count=2)], values(2300, 2301)),
            ([read(1, start=299, count=1)], values(0)),
            ([read(1, start=299, count=2)], exception(READ_HOLDING, ILLEGAL_ADDRESS)),
            ([read(1, count=0)], exception(READ_HOLDING, ILLEGAL_VALUE)),
            ([read(1, count=126)], exception(READ_HOLDING, ILLEGAL_VALUE)),
            ([read(1, function=7)], exception(7, ILLEGAL_FUNCTION)),
            ([read(1, start=FIRST, count=5, function=WRITE_ONE), read(1, count=2)],
             read(1, start=FIRST, count=5, function=WRITE_ONE) + values(5, 2301)),
            ([write_many, read(1, count=4)], write_many[:6] + crc16(write_many[:6]) +
             values(2300, 7, 8, 2303)),
            ([read(2)], b""),  # another address
            ([read(0)], b""),  # a broadcast
            ([read(1)[:-1] + b"\0"], b""),  # a bad CRC
            ([read(1)[:4], read(1)[4:]], b""),  # two frames by the silence between
        ]
        for sends, reply in cases:
            with self.subTest(sends=[s.hex() for s in sends]):
                got = run(Line(meters()), [(0.5 * k, s) for k, s in enumerate(sends)], until=5)
                self.assertEqual(received(got), reply)

    def test_a_pause_shorter_than_the_frames_silence_keeps_a_request_whole(self):
        request = read(1, count=1)
        pause = 3 * BAUD_S  # the frame's silence is 3.5 characters
        got = run(Line(meters()), [(0.0, request[:4]), (4 * BAUD_S + pause, request[4:])])
        self.assertEqual(received(got), reply_to_read(1, [2300]))


class HalfDuplex(unittest.TestCase):
    def test_a_request_sent_over_a_reply_garbles_both(self):
        layout = {**meters(), 2: {"registers": REGISTERS, "turnaround_ms": 30}}
        log = []
        line = Line(layout, log=log.append)
        # Slave 1's reply is on the wire from 38.3 to 91.5 ms.
        got = run(line, [(0.0, read(1)), (0.060, read(2))])
        line.close()
        clean = reply_to_read(1, [2300 + k for k in range(COUNT)])
        self.assertEqual(len(got), len(clean), "slave 2 heard no request of its own")
        hit = [k for k, (_, b) in enumerate(got) if b != clean[k]]
        self.assertTrue(hit)
        # The bytes garbled are the ones the request overlapped, every bit changed.
        self.assertTrue(all(0.060 < got[k][0] < 0.060 + 9 * BAUD_S for k in hit), hit)
        self.assertTrue(all(got[k][1] == clean[k] ^ 0xFF for k in hit))
        requests = [e for e in log if e["from"] == "tool"]
        self.assertEqual([r["garbled"] for r in requests], [0, 8])
        self.assertLess(requests[1]["silence_ms"], 0)

    def test_the_silence_before_each_burst_is_logged(self):
        log = []
        line = Line(meters(), log=log.append)
        run(line, [(0.0, read(1, count=1)), (0.100, read(1, count=1))])
        line.close()
        self.assertEqual([e["from"] for e in log], ["tool", 1, "tool", 1])
        self.assertEqual([e["silence_ms"] for e in log[1:]], [30.0, log[2]["silence_ms"],
                                                              30.0])
        reply_end = (8 + 30 / 1000 / BAUD_S + 7) * BAUD_S * 1000
        self.assertAlmostEqual(log[2]["silence_ms"], 100 - reply_end, places=3)


class Faults(unittest.TestCase):
    def test_each_fault_on_a_meters_reply(self):
        request, reply = read(1, count=1), reply_to_read(1, [2300])
        start = 8 * BAUD_S + 0.030  # when the reply's first byte begins
        end = start + len(reply) * BAUD_S
        noise = bytes([NOISE_BYTE])
        cases = [  # fault, what the tool receives, [(byte index, when it ends)]
            ({}, reply, [(0, start + BAUD_S)]),
            ({"turnaround_ms": 400}, reply, [(0, start + 0.370 + BAUD_S)]),
            ({"noise_before_ms": 6}, noise + reply,
             [(0, start - 0.006 + BAUD_S), (1, start + BAUD_S)]),
            ({"noise_after_ms": 10}, reply + noise, [(len(reply), end + 0.010 + BAUD_S)]),
            ({"trailing": 1}, reply + noise, [(len(reply), end + BAUD_S)]),
            ({"gap_ms": 20, "gap_at": 3}, reply, [(2, start + 3 * BAUD_S),
                                                  (3, start + 0.020 + 4 * BAUD_S)]),
        ]
        for fault, data, times in cases:
            with self.subTest(fault=fault):
                got = run(Line(meters(**fault)), [(0.0, request)])
                self.assertEqual(received(got), data)
                for k, t in times:
                    self.assertAlmostEqual(got[k][0], t)

    def test_a_meter_that_misses_every_second_request(self):
        request, reply = read(1, count=1), reply_to_read(1, [2300])
        got = run(Line(meters(miss_every=2)), [(k * 0.2, request) for k in range(5)])
        answered = sorted({round(t // 0.2) for t, _ in got})
        self.assertEqual(answered, [0, 2, 4])
        self.assertEqual(received(got), 3 * reply)

    def test_a_meter_does_not_listen_while_its_reply_is_due(self):
        request = read(1, count=1)
        got = run(Line(meters(turnaround_ms=200)), [(0.0, request), (0.1, request)])
        self.assertEqual(received(got), reply_to_read(1, [2300]))

    def test_an_unknown_key_in_the_layout_is_refused(self):
        with self.assertRaises(ValueError):
            Line(meters(noise_ms=1))


if __name__ == "__main__":
    unittest.main(verbosity=2)
