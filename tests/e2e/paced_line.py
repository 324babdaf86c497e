#!/usr/bin/python3
"""A paced RS-485 line for the end-to-end tests and the benchmarks: a
pseudo-terminal that pk36-poll opens as its serial port, where every byte
takes its wire time at the baud rate and framing the tool set, each meter
answers after a turnaround of its own, and the line is half duplex: bytes
that overlap on the wire are garbled for every receiver.

A pty keeps the baud rate and the stop bits that the tool set (read here
with tcgetattr) but drops the parity's flag, so the parity is given here
(--parity): the meters' own setting.

The layout file is JSON, the registers as meter_server.py takes them:
{"SLAVE": {"size": N, "registers": {"ADDR": VALUE}, "turnaround_ms": MS,
FAULT: VALUE, ...}} with the faults
  noise_before_ms   one noise byte that starts MS before the reply
  noise_after_ms    one noise byte MS after the reply's last byte
  trailing          that many bytes glued to the reply's end
  gap_ms, gap_at    a pause of gap_ms inside the reply after byte gap_at
  miss_every        N: every N-th request to it gets no reply
A slow meter or a late reply is a long turnaround. Meters answer function
3 (read holding registers), 6 and 16 (writes).

Prints "ready" once the tool can open the --link path. With --log, each
burst on the wire becomes one JSON line once it ended: who sent it ("tool",
a slave address or "noise"), its start and end in ms, its bytes in hex, the
silence on the wire before it in ms, since anyone's last byte (negative: it
began over another sender's bytes) and how many of its bytes were garbled. SIGTERM writes the
bursts still open, then ends it; it also ends by itself when the process
that started it does.

    paced_line.py --layout FILE --link PATH [--parity N|E|O] [--log FILE]
    paced_line.py --layout FILE --device TTY --baud N [--parity N|E|O] [--log FILE]

With --device it plays the meters on a serial device that exists, e.g. the
pty an emulator wires a board's UART to, paced at --baud.
"""

import argparse
import bisect
import json
import os
import select
import signal
import struct
import sys
import termios
import time
import tty

from faulty_peer import BAUDS, crc16

START_BITS = 1
DATA_BITS = 8
FRAME_GAP_CHARS = 3.5  # RTU: a frame ends after this much silence
FIXED_GAP_ABOVE_BAUD = 19200  # above it the gap is a fixed time
FIXED_FRAME_GAP_S = 0.00175
DEFAULT_BAUD = 9600  # until the tool set one the pty does not know
DEFAULT_TURNAROUND_MS = 30
DEFAULT_SIZE = 300
NOISE_BYTE = 0xA5
GARBLE_MASK = 0xFF  # a collided byte arrives with every bit changed
SLOWEST_BYTE_S = 12 / 300  # the longest a byte can take: bounds overlap searches
PARENT_CHECK_S = 0.5

TOOL = "tool"
NOISE = "noise"

READ_HOLDING, WRITE_ONE, WRITE_MANY = 3, 6, 16
ILLEGAL_FUNCTION, ILLEGAL_ADDRESS, ILLEGAL_VALUE = 1, 2, 3
EXCEPTION_FLAG = 0x80
MAX_READ, MAX_WRITE = 125, 123
FIXED_REQUEST = 8  # slave, function, two 16-bit fields, CRC
WRITE_MANY_HEAD = 7  # slave, function, start, count, byte count
CRC_LENGTH = 2

FAULTS = ("noise_before_ms", "noise_after_ms", "trailing", "gap_ms", "gap_at", "miss_every")


def byte_seconds(baud, parity, stop_bits):
    """One character's time on the wire: start, data, parity, stop bits."""
    bits = START_BITS + DATA_BITS + (parity != "N") + stop_bits
    return bits / baud


def frame_gap(baud, byte_s):
    """The silence that ends a frame at this baud rate."""
    return FIXED_FRAME_GAP_S if baud > FIXED_GAP_ABOVE_BAUD else FRAME_GAP_CHARS * byte_s


# --- the registers a meter serves ---------------------------------------------

def exception(function, code):
    return bytes([function | EXCEPTION_FLAG, code])


def answer(registers, size, pdu):
    """The reply PDU to a request PDU; registers ({address: value}) change
    with the writes."""
    function = pdu[0]
    start, count = struct.unpack(">HH", pdu[1:5])
    if function == READ_HOLDING:
        if not 1 <= count <= MAX_READ:
            return exception(function, ILLEGAL_VALUE)
        if start + count > size:
            return exception(function, ILLEGAL_ADDRESS)
        words = b"".join(struct.pack(">H", registers.get(start + k, 0)) for k in range(count))
        return bytes([function, 2 * count]) + words
    if function == WRITE_ONE:
        if start >= size:
            return exception(function, ILLEGAL_ADDRESS)
        registers[start] = count  # the field holds the value
        return pdu[:5]
    if function == WRITE_MANY:
        values = pdu[6:]
        if not 1 <= count <= MAX_WRITE or pdu[5] != 2 * count or len(values) != 2 * count:
            return exception(function, ILLEGAL_VALUE)
        if start + count > size:
            return exception(function, ILLEGAL_ADDRESS)
        for k in range(count):
            registers[start + k] = struct.unpack(">H", values[2 * k:2 * k + 2])[0]
        return pdu[:5]
    return exception(function, ILLEGAL_FUNCTION)


def request_length(frame):
    """The length a request with this frame's function must have (a fixed
    one but for function 16), None for a frame too short to tell."""
    if len(frame) < 2:
        return None
    if frame[1] == WRITE_MANY:
        return WRITE_MANY_HEAD + frame[6] + CRC_LENGTH if len(frame) > 6 else None
    return FIXED_REQUEST


def with_crc(frame):
    return frame + crc16(frame)


# --- the wire ---------------------------------------------------------------

class Slot:
    """One byte on the wire: [start, end) seconds, who sent it, its value."""
    __slots__ = ("start", "end", "sender", "value", "garbled")

    def __init__(self, start, end, sender, value):
        self.start, self.end, self.sender, self.value = start, end, sender, value
        self.garbled = False


class Wire:
    """The bytes on the line in the order they end. A sender's bytes follow
    one another; bytes of two senders that overlap are garbled."""

    def __init__(self):
        self.slots = []  # not yet heard, by end
        self.ends = []
        self.free_at = {}  # sender: the end of its last byte

    def send(self, sender, data, start, byte_s):
        """Puts data on the wire from start (never before the sender's last
        byte ended); returns the end of its last byte."""
        at = max(start, self.free_at.get(sender, 0.0))
        for value in data:
            slot = Slot(at, at + byte_s, sender, value)
            k = bisect.bisect_right(self.ends, slot.end)
            self.slots.insert(k, slot)
            self.ends.insert(k, slot.end)
            at = slot.end
        self.free_at[sender] = at
        return at

    def take(self, now):
        """The bytes that ended by now, each marked garbled when another
        sender's byte overlapped it. No byte is added that begins before
        the time it is added, so every byte that could overlap these is known."""
        k = bisect.bisect_right(self.ends, now)
        for i in range(k):
            slot = self.slots[i]
            slot.garbled = any(other.sender != slot.sender and other.start < slot.end and
                               slot.start < other.end for other in self._near(i))
        done, self.slots, self.ends = self.slots[:k], self.slots[k:], self.ends[k:]
        return done

    def _near(self, i):
        slot = self.slots[i]
        for j in range(i + 1, len(self.slots)):
            if self.slots[j].end >= slot.end + SLOWEST_BYTE_S:
                break
            yield self.slots[j]
        for j in range(i - 1, -1, -1):
            if self.slots[j].end <= slot.start:
                break
            yield self.slots[j]

    def busy(self, now, besides):
        """Whether a byte of a sender other than besides is on the wire now."""
        for slot in self.slots:
            if slot.end >= now + SLOWEST_BYTE_S:
                return False
            if slot.start <= now and slot.sender != besides:
                return True
        return False

    def next_end(self):
        return self.ends[0] if self.ends else None


# --- a meter on it ----------------------------------------------------------

class Meter:
    """A slave: hears every byte on the wire but its own, takes a frame as
    ended after the frame's silence, and answers its own requests after its
    turnaround. While a reply is due or on the wire it does not listen."""

    def __init__(self, address, entry):
        self.address = address
        self.registers = {int(a): v for a, v in entry.get("registers", {}).items()}
        self.size = entry.get("size", DEFAULT_SIZE)
        self.turnaround = entry.get("turnaround_ms", DEFAULT_TURNAROUND_MS) / 1000
        unknown = set(entry) - {"registers", "size", "turnaround_ms", *FAULTS}
        if unknown:
            raise ValueError(f"slave {address}: unknown keys {sorted(unknown)}")
        self.faults = {k: entry[k] for k in FAULTS if k in entry}
        self.heard = bytearray()
        self.last_heard = 0.0
        self.busy_until = 0.0
        self.asked = 0

    def hear(self, slot, value):
        if slot.start < self.busy_until:
            return
        self.heard.append(value)
        self.last_heard = slot.end

    def judge_at(self, gap_s):
        """When the frame heard so far ends, None with nothing heard."""
        return self.last_heard + gap_s if self.heard else None

    def judge(self, now, gap_s, byte_s):
        """At a frame's end: the transmissions it causes, [(sender, start, data)]."""
        if not self.heard or now < self.last_heard + gap_s:
            return []
        frame, self.heard = bytes(self.heard), bytearray()
        if frame[0] != self.address or len(frame) != request_length(frame):
            return []
        if crc16(frame[:-CRC_LENGTH]) != frame[-CRC_LENGTH:]:
            return []
        self.asked += 1
        every = self.faults.get("miss_every")
        if every and self.asked % every == 0:
            return []
        reply = with_crc(bytes([self.address]) + answer(self.registers, self.size,
                                                        frame[1:-CRC_LENGTH]))
        return self.reply(reply, max(now, self.last_heard + self.turnaround), byte_s)

    def reply(self, frame, start, byte_s):
        """The reply's transmissions with this meter's faults."""
        f = self.faults
        frame += bytes([NOISE_BYTE]) * f.get("trailing", 0)
        cut = min(f.get("gap_at", 0), len(frame)) if "gap_ms" in f else len(frame)
        sends = [(self.address, start, frame[:cut])]
        end = start + cut * byte_s
        if cut < len(frame):
            end += f["gap_ms"] / 1000
            sends.append((self.address, end, frame[cut:]))
            end += (len(frame) - cut) * byte_s
        if "noise_before_ms" in f:
            sends.append((NOISE, start - f["noise_before_ms"] / 1000, bytes([NOISE_BYTE])))
        if "noise_after_ms" in f:
            sends.append((NOISE, end + f["noise_after_ms"] / 1000, bytes([NOISE_BYTE])))
        self.busy_until = end
        return sends


# --- the line: the tool, the meters and the wire between them ---------------

class Burst:
    """A sender's bytes until the frame's silence: one line of the log."""

    def __init__(self, slot, silence):
        self.sender, self.start, self.end = slot.sender, slot.start, slot.end
        self.data = bytearray()
        self.garbled = 0
        self.silence = silence

    def entry(self):
        ms = lambda s: round(s * 1000, 3)
        return {"from": self.sender, "start_ms": ms(self.start), "end_ms": ms(self.end),
                "bytes": self.data.hex(" "),
                "silence_ms": None if self.silence is None else ms(self.silence),
                "garbled": self.garbled}


class Line:
    """The whole line on a clock of its caller's (seconds): the tool's bytes
    go in with from_tool, advance(now) moves the wire to now and returns
    the bytes the tool receives by then."""

    def __init__(self, layout, parity="N", log=None):
        self.meters = [Meter(int(s), entry) for s, entry in layout.items()]
        self.parity = parity
        self.log = log or (lambda entry: None)
        self.wire = Wire()
        self.set_speed(DEFAULT_BAUD, 1)
        self.bursts = {}  # sender: its open burst
        self.last_end = {}  # sender: the end of its last byte heard
        self.now = 0.0

    def set_speed(self, baud, stop_bits):
        self.baud = baud
        self.byte_s = byte_seconds(baud, self.parity, stop_bits)
        self.gap_s = frame_gap(baud, self.byte_s)

    def from_tool(self, data, now):
        self.wire.send(TOOL, data, now, self.byte_s)

    def advance(self, now):
        self.now = now
        to_tool = bytearray()
        for slot in self.wire.take(now):
            value = slot.value ^ GARBLE_MASK if slot.garbled else slot.value
            if slot.sender != TOOL:
                to_tool.append(value)
            for meter in self.meters:
                if slot.sender != meter.address:
                    meter.hear(slot, value)
            self._note(slot)
        for meter in self.meters:
            if self.wire.busy(now, meter.address):
                continue  # a byte has begun: the silence is broken
            for sender, start, data in meter.judge(now, self.gap_s, self.byte_s):
                self.wire.send(sender, data, max(now, start), self.byte_s)
        self._close_bursts(now)
        return bytes(to_tool)

    def next_event(self):
        """The next time advance has something to do, None for none."""
        times = [self.wire.next_end()]
        # A judge put off by a byte on the wire waits for that byte's end.
        times += [t for m in self.meters if (t := m.judge_at(self.gap_s)) is None or t > self.now]
        times += [b.end + self.gap_s for b in self.bursts.values()]
        times = [t for t in times if t is not None]
        return min(times) if times else None

    def _note(self, slot):
        burst = self.bursts.get(slot.sender)
        if burst is None:
            ends = self.last_end.values()
            burst = Burst(slot, slot.start - max(ends) if ends else None)
            self.bursts[slot.sender] = burst
        burst.data.append(slot.value)
        burst.garbled += slot.garbled
        burst.end = slot.end
        self.last_end[slot.sender] = slot.end

    def _close_bursts(self, now, all_of_them=False):
        for sender, burst in list(self.bursts.items()):
            if all_of_them or now >= burst.end + self.gap_s:
                self.log(burst.entry())
                del self.bursts[sender]

    def close(self):
        self._close_bursts(0.0, all_of_them=True)


# --- on a pseudo-terminal ---------------------------------------------------

class Stop(Exception):
    pass


def read_speed(line, fd):
    """The baud rate and stop bits the tool set on its end."""
    attrs = termios.tcgetattr(fd)
    baud = BAUDS.get(attrs[5])
    if baud:
        line.set_speed(baud, 2 if attrs[2] & termios.CSTOPB else 1)


def serve(line, master, own_pty):
    parent = os.getppid()
    t0 = time.monotonic()
    clock = lambda: time.monotonic() - t0
    while os.getppid() == parent:
        wake = line.next_event()
        wait = PARENT_CHECK_S if wake is None else min(max(wake - clock(), 0), PARENT_CHECK_S)
        ready, _, _ = select.select([master], [], [], wait)
        if ready:
            data = os.read(master, 4096)
            if own_pty:
                read_speed(line, master)
            line.from_tool(data, clock())
        out = line.advance(clock())
        if out:
            os.write(master, out)


def open_device(path):
    """A serial device that exists, e.g. an emulated board's UART on a pty of
    the emulator's: its baud rate is not the board's, so --baud gives it."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    termios.tcflush(fd, termios.TCIFLUSH)  # sent before the line was there
    return fd


def open_pty(link):
    """The master's fd; the tool's end linked at link, held open here so that
    the tool may close and reopen it."""
    master, slave = os.openpty()
    tty.setraw(slave, termios.TCSANOW)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)
    return master, slave


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--layout", required=True)
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--link")
    where.add_argument("--device")
    parser.add_argument("--baud", type=int, default=DEFAULT_BAUD)
    parser.add_argument("--parity", choices=("N", "E", "O"), default="N")
    parser.add_argument("--log")
    args = parser.parse_args()
    with open(args.layout, encoding="utf-8") as f:
        layout = json.load(f)
    log_file = open(args.log, "a", encoding="utf-8") if args.log else None
    write_log = (lambda e: (log_file.write(json.dumps(e) + "\n"), log_file.flush())) \
        if log_file else None
    line = Line(layout, args.parity, write_log)
    line.set_speed(args.baud, 1)
    master = open_pty(args.link)[0] if args.link else open_device(args.device)

    def stop(*_):
        raise Stop()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("ready", flush=True)
    try:
        serve(line, master, own_pty=bool(args.link))
    except Stop:
        pass
    finally:
        line.close()
        if args.link:
            os.unlink(args.link)
    return 0


if __name__ == "__main__":
    sys.exit(main())
