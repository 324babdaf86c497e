#!/usr/bin/python3
"""A Modbus meter with a fault of its choosing, for the end-to-end tests of a
faulty line: over RTU on a serial device (one end of a socat pty pair) or
over TCP on loopback. It answers function 3, 6 and 16 for the slaves given,
each register holding 2300 + its address, and writes every byte it
receives, in hex, one read at a time, to the record file.

Modes (what a reply to slave S becomes):
  good      the reply
  silent    nothing
  badcrc    the reply with its CRC's last byte changed
  garbage   bytes that fit no frame, as at a wrong baud rate
  short     the first half of the reply, then nothing
  echo      the request as received, then the reply (a half-duplex adapter)
  other     the reply, from slave S + 1 (another slave answering)
  gap       the reply in two parts, 200 ms apart
  earlier   over TCP: the reply with another transaction id
  late      over RTU: a slave's first reply only once the next request came,
            as a meter slower than the wait would; later ones at once
  code0     an exception with code 0, which Modbus does not define
  nocode    an exception without its code (over RTU: a CRC that fits, too)
  trail     the reply and one byte after it
  noise     over RTU: a byte of noise, then the reply
  alternate the reply to every second request only, as a meter that misses
            one request in two
  slow      the reply after --delay ms
  flood     bytes without end, whatever is asked, from the first request on

With --setting-of DEVICE, --baud and --parity, it answers only while the
tool's end of the pair (DEVICE) is set to that baud rate and parity, as a
meter at that setting would: a search over serial settings finds it there.
(A pseudo-terminal drops even parity's flag, so only odd parity tells.)

Prints "ready" (over TCP "ready port=N") once it listens.
"""

import argparse
import os
import select
import socket
import struct
import sys
import termios
import time
import tty

GARBAGE = bytes([0xF8, 0x00, 0xFE, 0x78, 0x80, 0xE0, 0x1F, 0xFF, 0x06])
GAP_S = 0.2
EXCEPTION_FLAG = 0x80
# Exceptions no meter may send, by mode: from the request's function.
HOSTILE_PDUS = {
    "code0": lambda function: bytes([function | EXCEPTION_FLAG, 0]),
    "nocode": lambda function: bytes([function | EXCEPTION_FLAG]),
}
FLOOD = bytes(range(256)) * 64


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return struct.pack("<H", crc)


def register(address):
    return (2300 + address) & 0xFFFF


def answer_pdu(pdu):
    """The reply PDU to a request PDU, or None for a function not served."""
    function = pdu[0]
    if function == 3 and len(pdu) >= 5:
        address, count = struct.unpack(">HH", pdu[1:5])
        return bytes([3, 2 * count]) + b"".join(
            struct.pack(">H", register(address + k)) for k in range(count))
    if function == 6 and len(pdu) >= 5:
        return pdu[:5]
    if function == 16 and len(pdu) >= 5:
        return pdu[:5]
    return None


def rtu_request_length(buf):
    """The length of the RTU request at the front of buf, None until known."""
    if len(buf) < 2:
        return None
    if buf[1] in (3, 6):
        return 8
    if buf[1] == 16:
        return 9 + buf[6] if len(buf) >= 7 else None
    return 1  # not a request: dropped a byte at a time


BAUDS = {getattr(termios, f"B{rate}"): rate for rate in
         (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


class Setting:
    """The tool's end's baud rate and parity, read from its terminal modes."""

    def __init__(self, device, baud, parity):
        self.fd = os.open(device, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        self.wanted = (baud, parity)

    def matches(self):
        cflag, speed = termios.tcgetattr(self.fd)[2], termios.tcgetattr(self.fd)[5]
        # A pseudo-terminal keeps PARODD but drops PARENB: odd parity shows.
        parity = "O" if cflag & termios.PARODD else "E" if cflag & termios.PARENB else "N"
        return (BAUDS.get(speed), parity) == self.wanted


class Peer:
    def __init__(self, mode, slaves, record, setting=None):
        self.mode = mode
        self.slaves = slaves
        self.record = open(record, "a", encoding="ascii") if record else None
        self.setting = setting
        self.held = []  # late: the replies to send after the next request
        self.requests = 0  # alternate: the requests so far
        self.delay_s = 0
        self.answered = set()  # late: the slaves that answered once

    def note(self, data):
        if self.record:
            self.record.write(data.hex() + "\n")
            self.record.flush()

    def skips(self):
        """alternate: whether this request goes unanswered; slow: waits first."""
        self.requests += 1
        if self.mode == "slow":
            time.sleep(self.delay_s)
        return self.mode == "alternate" and self.requests % 2 == 0

    def rtu_reply(self, request):
        """The chunks to send for an RTU request: a list of byte strings."""
        slave = request[0]
        if crc16(request[:-2]) != request[-2:] or slave not in self.slaves:
            return []
        pdu = answer_pdu(request[1:-2])
        if pdu is None or self.mode == "silent" or self.skips():
            return []
        if self.setting and not self.setting.matches():
            return []
        sender = slave + 1 if self.mode == "other" else slave
        if self.mode in HOSTILE_PDUS:
            pdu = HOSTILE_PDUS[self.mode](request[1])
        frame = bytes([sender]) + pdu
        frame += crc16(frame)
        if self.mode == "badcrc":
            return [frame[:-1] + bytes([frame[-1] ^ 0x5A])]
        if self.mode == "garbage":
            return [GARBAGE]
        if self.mode == "noise":
            return [b"\xff" + frame]
        if self.mode == "trail":
            return [frame + b"\0"]
        if self.mode == "short":
            return [frame[:len(frame) // 2]]
        if self.mode == "echo":
            return [request + frame]
        if self.mode == "gap":
            return [frame[:3], frame[3:]]
        if self.mode == "late" and slave not in self.answered:
            self.answered.add(slave)
            self.held.append(frame)
            return []
        return [frame]

    def tcp_reply(self, request):
        transaction, _, _, unit = struct.unpack(">HHHB", request[:7])
        if unit not in self.slaves or self.mode == "silent" or self.skips():
            return []
        pdu = answer_pdu(request[7:])
        if pdu is None:
            return []
        if self.mode == "garbage":
            return [GARBAGE]
        if self.mode == "earlier":
            transaction = (transaction - 1) & 0xFFFF
        if self.mode in HOSTILE_PDUS:
            pdu = HOSTILE_PDUS[self.mode](request[7])
        sender = unit + 1 if self.mode == "other" else unit
        frame = struct.pack(">HHHB", transaction, 0, len(pdu) + 1, sender) + pdu
        if self.mode == "short":
            return [frame[:len(frame) // 2]]
        if self.mode == "gap":
            return [frame[:9], frame[9:]]
        if self.mode == "trail":
            return [frame + b"\0"]
        return [frame]


def send_chunks(write, chunks):
    for k, chunk in enumerate(chunks):
        if k > 0:
            time.sleep(GAP_S)
        write(chunk)


def flood(write):
    """Bytes without end, until the other side goes."""
    try:
        while True:
            write(FLOOD)
    except OSError:
        pass


def serve_rtu(peer, device):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    print("ready", flush=True)
    buf = b""
    while True:
        data = os.read(fd, 512)
        if not data:
            return
        peer.note(data)
        buf += data
        while (length := rtu_request_length(buf)) is not None and len(buf) >= length:
            request, buf = buf[:length], buf[length:]
            if peer.mode == "flood":
                flood(lambda data: os.write(fd, data))
                return
            late, peer.held = peer.held, []
            send_chunks(lambda chunk: os.write(fd, chunk), late + peer.rtu_reply(request))


def serve_tcp(peer, port):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    print(f"ready port={server.getsockname()[1]}", flush=True)
    clients = {}
    while True:
        ready, _, _ = select.select([server, *clients], [], [])
        for s in ready:
            if s is server:
                conn, _ = server.accept()
                clients[conn] = b""
                continue
            data = s.recv(512)
            if not data:
                del clients[s]
                s.close()
                continue
            peer.note(data)
            buf = clients[s] + data
            while len(buf) >= 7 and len(buf) >= 6 + struct.unpack(">H", buf[4:6])[0]:
                length = 6 + struct.unpack(">H", buf[4:6])[0]
                request, buf = buf[:length], buf[length:]
                if peer.mode == "flood":
                    flood(s.sendall)
                    buf = None  # the tool gave up on this connection
                    break
                send_chunks(s.sendall, peer.tcp_reply(request))
            if buf is None:
                del clients[s]
                s.close()
            else:
                clients[s] = buf


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rtu")
    parser.add_argument("--tcp-port", type=int, default=0)
    parser.add_argument("--mode", default="good")
    parser.add_argument("--slaves", default="1")
    parser.add_argument("--record")
    parser.add_argument("--setting-of")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--parity", default="N")
    parser.add_argument("--delay", type=float, default=0, help="slow: ms before a reply")
    args = parser.parse_args()
    setting = Setting(args.setting_of, args.baud, args.parity) if args.setting_of else None
    peer = Peer(args.mode, {int(s) for s in args.slaves.split(",")}, args.record, setting)
    peer.delay_s = args.delay / 1000
    try:
        if args.rtu:
            serve_rtu(peer, args.rtu)
        else:
            serve_tcp(peer, args.tcp_port)
    except (KeyboardInterrupt, OSError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
