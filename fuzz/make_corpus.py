#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

The seeds are kept in the repository; run this again after changing an input
layout (described at the top of each *_fuzzer.cpp).
"""
import json
import pathlib
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def words(*values):
    return struct.pack("<%dH" % len(values), *values)


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    (folder / name).write_bytes(data)


# device_io_control: code index, flags, in_len mode, out_len mode, input bytes.
CODE = {206: 0, 210: 1, 310: 2, 320: 3, 801: 4, 803: 5, 802: 15, 0: 19, -1: 20}
NULL_IN, NULL_OUT, ROUND_FIRST, CONFIRM_FIRST = 1, 2, 4, 8
IN_NEGATIVE, IN_ZERO, IN_HALF, IN_ALL = 0, 2, 3, 4
OUT_NEGATIVE, OUT_ZERO, OUT_SHORT, OUT_EXACT, OUT_LONG = 0, 2, 3, 4, 5


def in_bytes(n):  # in_len n, taken from the input bytes there are
    return (n << 3) | 5


def ioctl(name, code, flags, in_mode, out_mode, payload=b""):
    if isinstance(payload, str):
        payload = payload.encode()
    write("device_io_control", name, bytes([CODE[code], flags, in_mode, out_mode]) + payload)


ioctl("206_write", 206, 0, IN_ALL, OUT_ZERO, words(70, 2205))
ioctl("206_in_len_3", 206, 0, in_bytes(3), OUT_ZERO, words(70, 2205))
ioctl("206_null_in", 206, NULL_IN, IN_ALL, OUT_ZERO, words(70, 2205))
ioctl("210_two", 210, 0, IN_ALL, OUT_ZERO, words(70, 1, 2))
ioctl("210_odd_byte", 210, 0, IN_ALL, OUT_ZERO, words(70, 1, 2) + b"\x07")
ioctl("210_top_register", 210, 0, IN_ALL, OUT_ZERO, words(65535, 1, 2))
ioctl("210_124_registers", 210, 0, IN_ALL, OUT_ZERO, words(0, *range(124)))
ioctl("310_object", 310, 0, IN_ALL, OUT_EXACT, '{"signal_id":1}')
ioctl("310_array", 310, 0, IN_ALL, OUT_EXACT, "[1,2]")
ioctl("310_deep", 310, 0, IN_ALL, OUT_EXACT, "[" * 1100)
# The two texts that walked around the earlier bracket count: a closer
# skipped after a member's comment, then a member nested 300 deep; and 16
# brackets skipped that way in a text one level deep.
def nested_objects(depth):
    return '{"a":' * (depth - 1) + "{}" + "}" * (depth - 1)


SKIPPED_CLOSER_DEEP = '{"a":1 /**/ ] "b":' + nested_objects(300) + "}"
SKIPPED_BRACKETS = '{"a":1' + ' /**/ [ "b":1' * 16 + "}"
ioctl("310_skipped_closer_deep", 310, 0, IN_ALL, OUT_EXACT, SKIPPED_CLOSER_DEEP)
ioctl("310_skipped_brackets", 310, 0, IN_ALL, OUT_EXACT, SKIPPED_BRACKETS)
ioctl("310_negative", 310, 0, IN_NEGATIVE, OUT_EXACT, "{}")
ioctl("320_open", 320, 0, IN_ZERO, OUT_EXACT)
ioctl("801_exact", 801, ROUND_FIRST, IN_ZERO, OUT_EXACT)
ioctl("801_short", 801, ROUND_FIRST, IN_ZERO, OUT_SHORT)
ioctl("801_null_snapshot", 801, 0, IN_ZERO, OUT_LONG)
ioctl("803_exact", 803, 0, IN_ZERO, OUT_EXACT)
ioctl("803_short", 803, 0, IN_ZERO, OUT_SHORT)
ioctl("803_negative", 803, 0, IN_ZERO, OUT_NEGATIVE)
ioctl("802_result", 802, CONFIRM_FIRST, IN_ZERO, OUT_EXACT)
ioctl("802_short", 802, CONFIRM_FIRST, IN_ZERO, OUT_SHORT)
ioctl("802_null_out", 802, NULL_OUT, IN_ZERO, OUT_LONG)
ioctl("0_negative", 0, 0, IN_NEGATIVE, OUT_NEGATIVE)
write("device_io_control", "raw_code", bytes([0xE0]) + struct.pack("<i", 100000) + bytes([0, 4, 4]))

# init_setting: JSON text.
def entry(**parts):
    return parts


settings = {
    "mode1": {"appSetting": {"b_mode": 1}},
    "mode2_thresholds": {"appSetting": {"b_mode": 2},
                         "thresholdSetting": {"k1": entry(SignalName="Ua", NMAlarmID=1001, ID=2,
                                                          SignalNumber=3)}},
    "mode3_full": {"appSetting": {"b_mode": "3"},
                   "thresholdSetting": {
                       "b": entry(SignalName="Ub", NMAlarmID="1001", ID="7", SignalNumber=1),
                       "a": entry(NMAlarmID=1001, ID=7),
                       "c": entry(SignalName="only"),
                       "d": 5, "e": [1, 2], "f": None}},
    "mode3_no_thresholds": {"appSetting": {"b_mode": 3}},
    "mode3_threshold_array": {"appSetting": {"b_mode": 3}, "thresholdSetting": [{"ID": 1}]},
    "mode3_threshold_string": {"appSetting": {"b_mode": 3}, "thresholdSetting": "x"},
    "mode3_nested_parts": {"appSetting": {"b_mode": 3},
                           "thresholdSetting": {"k": entry(SignalName=[1], NMAlarmID={"a": 1},
                                                           ID=None, SignalNumber=1.5)}},
    "app_array": {"appSetting": [3]},
    "b_mode_array": {"appSetting": {"b_mode": [3]}},
    "b_mode_text": {"appSetting": {"b_mode": " -12abc"}},
    "b_mode_bool": {"appSetting": {"b_mode": True}},
}
for name, value in settings.items():
    write("init_setting", name + ".json", json.dumps(value, ensure_ascii=False))
write("init_setting", "array.json", "[1,2,3]")
write("init_setting", "string.json", '"settings"')
write("init_setting", "null.json", "null")
write("init_setting", "deep.json", '{"appSetting":' * 200 + "1" + "}" * 200)

# load_from_cache: blobs.
record = struct.pack("<I", 5156) + words(*range(2201, 2224)) + words(1, 2, 65535, 0, 0, 999, 32768, 0)
record += struct.pack("<HBBBBB", 2024, 3, 9, 7, 5, 0)
assert len(record) == 73
write("load_from_cache", "record", record)
write("load_from_cache", "ones", b"\xff" * 73)
write("load_from_cache", "short", record[:72])
write("load_from_cache", "long", record + b"\x00")
write("load_from_cache", "empty", b"")

# sequence: opcode bytes and their operands.
REFRESH, REPLY, WRITE_ONE, WRITE_MANY, OTHER, TEXT, REF, CLOCK, CACHE, CALENDAR = range(10)


def reply(*regs):
    return bytes([REPLY, len(regs)]) + words(*regs)


round_ = bytes([REFRESH]) + reply(*range(2201, 2224)) + reply(1, 2, 65535, 0, 0, 999, 32768, 0)
write("sequence", "round_then_snapshot", round_ + bytes([TEXT, REF]))
write("sequence", "two_rounds_moved_clock",
      round_ + bytes([TEXT]) + round_ + bytes([CLOCK]) + struct.pack("<i", 3600) + bytes([TEXT]))
write("sequence", "write_confirmed",
      bytes([WRITE_ONE]) + words(70, 4660) + reply(4660) + bytes([OTHER, 2, 0]))
write("sequence", "write_refused",
      bytes([WRITE_MANY, 3]) + words(70, 1, 2, 3) + reply(16, 4) + bytes([OTHER, 5, 0]))
write("sequence", "round_interrupted",
      bytes([REFRESH]) + reply(*range(23)) + bytes([WRITE_ONE]) + words(1, 2) + reply(2) +
      bytes([REFRESH]) + reply(*range(23)) + reply(*range(8)) + bytes([TEXT]))
write("sequence", "short_replies", bytes([REFRESH]) + reply(5) + reply() + bytes([REF]))
write("sequence", "cache_then_signal",
      bytes([CACHE]) + record + bytes([TEXT, OTHER, 0, 2]) + b"{}" + bytes([OTHER, 1, 0]))
write("sequence", "calendar_extremes",
      bytes([CALENDAR]) + struct.pack("<HBBBBB", 65535, 255, 255, 255, 255, 255) + round_ +
      bytes([TEXT]))

# request_text: the text alone.
write("request_text", "skipped_closer_deep", SKIPPED_CLOSER_DEEP)
write("request_text", "skipped_brackets", SKIPPED_BRACKETS)
write("request_text", "object", '{"signal_id":"s1"}')
write("request_text", "comments", '{"a":1 /* x */, "b":[1, // y\n 2]} // z')
# Empty arrays to the bound: on a prefix ending at a `[` the reader looks for
# one value more than on the whole text.
write("request_text", "empty_arrays_at_bound", '{"a":' + "[" * 16 + "]" * 16 + "}")
# A real before a deep member: where an allocation fails while the number is
# read, the guard must not have measured the rest.
write("request_text", "real_then_deep", '{"a":2.5,"b":' + "[" * 300 + "]" * 300 + "}")

# The bench tool's readers. replay: a recording's content, text or raw.
def tool_record(mark, year=2027):
    regs = words(*range(2201, 2224)) + words(0, 1234, 0, 5, 0, 0, 0, 0)
    return struct.pack("<I", mark) + regs + struct.pack("<HBBBBB", year, 1, 3, 22, 0, 4)


R1, R2 = tool_record(1).hex(), tool_record(2).hex()
write("replay", "slave_lines", f"slave 1 record {R1}\nslave 2 record {R2}\n")
write("replay", "table_and_bare", f"  record {R1}\n{R2.upper()}\r\n")
write("replay", "notes_skipped",
      f"# kept\n\npk36-poll: warning: x\nslave 1 recorded 2027-01-03 22:00:04\n{R1}\n"
      "summary slaves=1 rounds=1\nsettings: mode 1, 0 threshold entries\n")
write("replay", "bad_lines", f"{R1}\nslave 1 record 00ff\nhello\n{R1[:-2]}zz\n"
      f"slave 300 record {R1}\nslave -7 record {R1}\nslave 99999999999 record {R1}\n"
      f"{tool_record(3, 1969).hex()}\n{R2}\n")
write("replay", "control_first", f"5 rounds\rreplayed \xc2\x9b2J\n{R1}\n")
write("replay", "raw_two", tool_record(1) + tool_record(2))
write("replay", "raw_with_tail", tool_record(1) + bytes(73) + tool_record(2) + bytes(10))
write("replay", "raw_short", b"\x01\x02")

# settings_file: a settings file's content.
write("settings_file", "example", (CORPUS.parent.parent / "tools" / "settings.example.json")
      .read_bytes())
write("settings_file", "mode_text", '{"appSetting": {"b_mode": "3"}}')
write("settings_file", "mode_wraps", '{"appSetting": {"b_mode": 99999999999}}')
write("settings_file", "mode_real", '{"appSetting": {"b_mode": -3.7e2}}')
write("settings_file", "mode_escaped", '{"appSetting": {"b_mode": "\\u001b[2J\\u009b"}}')
write("settings_file", "two_values", '{"appSetting": {"b_mode": 2}} {"x": 1}')
write("settings_file", "key_with_escape",
      '{"thresholdSetting": {"a\\u001b]0;x\\u0007": {"NMAlarmID": 1, "ID": 2}}}')
write("settings_file", "deep", "[" * 2000)
write("settings_file", "not_json", "b_mode = 3\n\x1b[2J")


# options: the arguments, each ended by a NUL byte.
def args(*items):
    return b"".join(str(i).encode() + b"\0" for i in items)


write("options", "rtu", args("--rtu", "/dev/ttyUSB0", "--baud", "9600", "--parity", "E",
                             "--slave", "1-3,7", "--rounds", "5", "--interval", "0.5"))
write("options", "tcp", args("--tcp", "[::1]:1502", "--slave", "255", "--timeout", "250",
                             "--json", "--record", "--summary"))
write("options", "scan", args("--rtu", "/dev/ttyS1", "--scan", "1-10", "--baud", "all",
                              "--parity", "N,E", "--every-address", "--trace=t.txt"))
write("options", "writes_reads", args("--write", "40=1,2,3", "--write=0x46=2300",
                                      "--read", "3:93:4:u32:cdab", "--data-id", "0xFFFFFFFE"))
write("options", "replay", args("--replay", "-", "--slave", "1,2", "--csv",
                                "--settings", "s.json", "--plugin-log", "p.log"))
write("options", "rs485", args("--rtu", "/dev/ttyS0", "--rs485", "--rs485-rts", "low",
                               "--rs485-delay-before", "3", "--rts-by-hand", "high",
                               "--rts-delay", "100", "--lock-dir", "/tmp", "--stop-bits", "2"))
write("options", "simulate", args("--simulate-faults", "0.05", "--seed", "7", "--quiet"))
write("options", "usage_errors", args("--slave", "300", "--rounds", "--rtu", "x", "--bogus"))
write("options", "help", args("-h"))
