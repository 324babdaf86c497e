#!/usr/bin/env python3
"""Writes the seed corpus of the bench tool's frame judge into
fuzz/corpus/line_judge/ (the input layout: fuzz/line_judge_fuzzer.cpp).

The seeds are kept in the repository; run this again after changing it.
"""
import pathlib
import struct

FOLDER = pathlib.Path(__file__).resolve().parent / "corpus" / "line_judge"
TCP, ECHO = 1, 8
READ, READ_INPUT, WRITE_ONE, WRITE_MANY = 0, 2, 4, 6
SLAVE, REGISTERS, TRANSACTION = 1, 2, 7


def crc(frame):
    value = 0xFFFF
    for byte in frame:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return frame + struct.pack("<H", value)


def mbap(pdu, transaction=TRANSACTION, unit=SLAVE):
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def pieces(*parts):
    """Each part (bytes, delay in tenths of a ms) as a piece of the input."""
    out = b""
    for data, delay in parts:
        for at in range(0, max(len(data), 1), 255):
            chunk = data[at:at + 255]
            out += bytes([len(chunk), delay]) + chunk
    return out


def seed(name, flags, *parts, registers=REGISTERS):
    head = bytes([flags, SLAVE, registers - 1]) + struct.pack(">H", TRANSACTION)
    (FOLDER / name).write_bytes(head + pieces(*parts))


def main():
    FOLDER.mkdir(parents=True, exist_ok=True)
    read = bytes([3, 4, 0x09, 0x01, 0x00, 0x02])
    seed("rtu_reply", READ, (crc(bytes([SLAVE]) + read), 40))
    seed("rtu_reply_in_pieces", READ, (crc(bytes([SLAVE]) + read)[:3], 40),
         (crc(bytes([SLAVE]) + read)[3:], 120))
    seed("rtu_exception", READ, (crc(bytes([SLAVE, 0x83, 2])), 30))
    seed("rtu_exception_code_0", READ, (crc(bytes([SLAVE, 0x83, 0])), 30))
    seed("rtu_input_reply", READ_INPUT, (crc(bytes([SLAVE, 4, 4, 0, 1, 0, 2])), 30))
    seed("rtu_write_one", WRITE_ONE, (crc(bytes([SLAVE, 6, 0, 40, 0, 7])), 30))
    seed("rtu_write_many", WRITE_MANY, (crc(bytes([SLAVE, 16, 0, 40, 0, 2])), 30))
    seed("rtu_echo_then_reply", READ | ECHO, (crc(bytes([SLAVE]) + read), 40))
    seed("rtu_noise_then_reply", READ, (b"\xff", 10), (crc(bytes([SLAVE]) + read), 60))
    seed("rtu_other_slave", READ, (crc(bytes([2]) + read), 40))
    seed("rtu_bad_crc", READ, (bytes([SLAVE]) + read + b"\0\0", 40))
    seed("rtu_garbage", READ, (bytes([0xF8, 0x00, 0xFE, 0x78, 0x80]), 20))
    seed("tcp_reply", TCP, (mbap(read), 5))
    seed("tcp_exception", TCP, (mbap(bytes([0x83, 2])), 5))
    seed("tcp_exception_without_code", TCP, (mbap(bytes([0x83])), 5))
    seed("tcp_earlier", TCP, (mbap(read, transaction=TRANSACTION - 1), 5))
    seed("tcp_write_one_and_a_byte", TCP | WRITE_ONE, (mbap(bytes([6, 0, 40, 0, 7])) + b"\0", 5))
    seed("tcp_long_length", TCP, (struct.pack(">HHH", TRANSACTION, 0, 0xFFFF) + read, 5))


if __name__ == "__main__":
    main()
