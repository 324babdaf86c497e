#!/usr/bin/python3
"""pk36-poll's stream outputs (--csv, --json-rounds), its honesty about
repeated snapshots, and --replay of recorded rounds."""

import csv
import io
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import run_tool

ROOT = os.path.dirname(os.path.dirname(harness.HERE))
EXAMPLE_SETTINGS = os.path.join(ROOT, "tools", "settings.example.json")
TOOL_TIME = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d{4}$")
RECORD_TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")


def recorded(rounds, *args):
    """(snapshots, record lines) of a live run with --json --record."""
    run = run_tool("--json", "--record", "--rounds", rounds, "--interval", 0, *args)
    assert run.returncode == 0, run.stderr
    records = [l for l in run.stderr.splitlines() if " record " in l]
    return [json.loads(l) for l in run.stdout.splitlines()], records


def until_repeated(*args):
    """Lines of a run with --interval 0 up to the first round marked
    repeated, however many rounds that takes; then the run's reader leaves.
    Returns (lines, the run's stderr)."""
    tool = subprocess.Popen([harness.tool(), *map(str, args), "--interval", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    lines = harness.LineReader(tool.stdout)
    try:
        lines.wait_for(r'(,true|"repeated":true)')
    finally:
        tool.stdout.close()  # a closed pipe ends the run quietly
        try:
            tool.wait(timeout=harness.WAIT)
        except subprocess.TimeoutExpired:
            harness.stop_process(tool, signal.SIGKILL)
    err = tool.stderr.read()
    tool.stderr.close()
    return lines.seen, err


def without_time(snapshot):
    return {k: v for k, v in snapshot.items() if k != harness.UPDATE_TIME}


def values_of(hex_record):
    """The snapshot values a record's registers 70..100 make."""
    b = bytes.fromhex(hex_record)
    return harness.expected_values(
        {70 + i: b[4 + 2 * i] | b[5 + 2 * i] << 8 for i in range(31)})


def record_time(hex_record):
    b = bytes.fromhex(hex_record)
    return f"{b[66] | b[67] << 8:04d}-{b[68]:02d}-{b[69]:02d} {b[70]:02d}:{b[71]:02d}:{b[72]:02d}"


class Csv(unittest.TestCase):
    def test_header_names_each_value_with_its_unit_and_rows_match_the_snapshots(self):
        run = run_tool("--csv", "--rounds", 3, "--interval", 1.05)
        self.assertEqual(run.returncode, 0, run.stderr)
        rows = list(csv.reader(io.StringIO(run.stdout)))
        header, body = rows[0], rows[1:]
        self.assertEqual(len(header), 2 + harness.VALUE_COUNT + 2)
        self.assertEqual(header[:3], ["time", "slave", "phase A voltage (V)"])
        self.assertIn("power factor", header)
        self.assertIn("capacitive reactive energy (kvarh)", header)
        self.assertEqual(header[-2:], ["snapshot time", "repeated"])
        self.assertEqual(len(body), 3)
        self.assertEqual([r[-1] for r in body], ["false"] * 3)
        fast = list(csv.reader(io.StringIO("".join(until_repeated("--csv")[0]))))[1:]
        self.assertEqual(fast[0][-1], "false")
        self.assertEqual(fast[-1][-1], "true", "rounds within one second repeat")
        live, _ = recorded(1)
        first = dict(zip(header, body[0]))
        self.assertRegex(first["time"], TOOL_TIME)
        self.assertEqual(first["slave"], "1")
        self.assertAlmostEqual(float(first["phase A voltage (V)"]), live[0]["A相电压"], places=1)
        self.assertEqual(float(first["forward active energy (kWh)"]), live[0]["正向有功电能"])


class Times(unittest.TestCase):
    def test_every_time_shown_to_a_person_is_zero_padded(self):
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"
        table = run_tool("--rounds", 1).stdout
        self.assertRegex(table.splitlines()[0], rf" · updated {stamp}$")
        rows = list(csv.reader(io.StringIO(run_tool("--csv", "--rounds", 1).stdout)))
        self.assertRegex(rows[1][-2], rf"^{stamp}$")
        # The device's own text stays as the device writes it.
        run = run_tool("--json-rounds", "--rounds", 1)
        snapshot = json.loads(run.stdout)["snapshot"]
        self.assertRegex(snapshot[harness.UPDATE_TIME], harness.TIME_TEXT)


class JsonRounds(unittest.TestCase):
    def test_one_object_per_round_tells_slave_outcome_and_time(self):
        run = run_tool("--json-rounds", "--slave", "1,2", "--rounds", 20, "--interval", 0,
                       "--simulate-faults", 0.3, "--timeout", 100)
        self.assertEqual(run.returncode, 0, run.stderr)
        rounds = [json.loads(l) for l in run.stdout.splitlines()]
        self.assertEqual(len(rounds), 40)
        self.assertEqual([r["slave"] for r in rounds], 20 * [1, 2])
        outcomes = {r["outcome"] for r in rounds}
        self.assertEqual(outcomes, {"completed", "failed"})
        for r in rounds:
            self.assertRegex(r["time"], TOOL_TIME)
            if r["outcome"] == "completed":
                self.assertEqual(len(r["snapshot"]), 28)
                self.assertIsInstance(r["repeated"], bool)
            else:
                self.assertRegex(r["error"], r"no answer within 100 ms")
                self.assertEqual(r["reply"], "silent")

    def test_writes_are_objects_with_their_outcome(self):
        run = run_tool("--json-rounds", "--slave", "1,2", "--write", "40=7", "--write", "70=1",
                       "--rounds", 1)
        self.assertEqual(run.returncode, 4, run.stderr)
        lines = [json.loads(l) for l in run.stdout.splitlines()]
        writes = [{k: v for k, v in l.items() if k != "time"} for l in lines if "write" in l]
        refused = {"write": "70=1", "outcome": "the meter refused",
                   "detail": "exception 2 (illegal data address)"}
        self.assertEqual(writes, [
            {"slave": 1, "write": "40=7", "outcome": "confirmed"},
            {"slave": 2, "write": "40=7", "outcome": "confirmed"},
            {"slave": 1, **refused}, {"slave": 2, **refused}])
        for line in lines:
            self.assertRegex(line["time"], TOOL_TIME)
        self.assertEqual([l["outcome"] for l in lines[4:]], ["completed", "completed"])
        self.assertEqual(run.stderr, "")

    def test_repeated_snapshots_are_marked_and_the_tool_warns(self):
        lines, err = until_repeated("--json-rounds")
        rounds = [json.loads(l) for l in lines]
        self.assertFalse(rounds[0]["repeated"])
        self.assertTrue(rounds[-1]["repeated"])
        for earlier, later in zip(rounds, rounds[1:]):
            if later["repeated"]:
                self.assertEqual(later["snapshot"], earlier["snapshot"])
        self.assertEqual(err, harness.FRESHNESS_WARNING)
        for args in [["--interval", 1, "--rounds", 2], ["--interval", 0, "--rounds", 1]]:
            with self.subTest(args=args):
                self.assertEqual(run_tool("--json", *args).stderr, "")


class Replay(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pk36-replay-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir], check=False)

    def file(self, name, content):
        path = os.path.join(self.dir, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def test_recorded_rounds_show_their_own_values_and_time(self):
        _, lines = recorded(3, "--slave", "1,2")
        path = self.file("records.txt", "\n".join(lines) + "\n")
        run = run_tool("--replay", path, "--slave", "1,2", "--json-rounds")
        self.assertEqual(run.returncode, 0, run.stderr)
        replayed = [json.loads(l) for l in run.stdout.splitlines()]
        self.assertEqual(len(replayed), 6)
        for got, line in zip(replayed, lines):
            self.assertEqual(without_time(got["snapshot"]), values_of(line.split()[-1]),
                             "each record its own values, though all within a second")
            self.assertEqual(got["recorded"], record_time(line.split()[-1]))
            self.assertEqual(got["slave"], int(line.split()[1]))

    def test_raw_records_and_every_output(self):
        _, lines = recorded(2)
        raw = b"".join(bytes.fromhex(l.split()[-1]) for l in lines)
        path = self.file("records.bin", raw)
        run = run_tool("--replay", path, "--json")
        self.assertEqual([without_time(json.loads(l)) for l in run.stdout.splitlines()],
                         [values_of(l.split()[-1]) for l in lines])
        self.assertEqual(run.stderr.splitlines(),
                         [f"slave 1 recorded {record_time(l.split()[-1])}" for l in lines])
        rows = list(csv.reader(io.StringIO(run_tool("--replay", path, "--csv").stdout)))
        # The time column in the live rows' form, to the second the record holds.
        self.assertEqual([r[0] for r in rows[1:]],
                         [record_time(l.split()[-1]).replace(" ", "T") for l in lines])
        table = run_tool("--replay", path).stdout
        self.assertIn("recorded " + record_time(lines[0].split()[-1]), table)

    def test_bad_lines_are_named_and_the_rest_goes_on(self):
        _, lines = recorded(2)
        text = "\n".join([lines[0], "slave 1 record 00ff", "hello", "", "# a note",
                          lines[1].split()[-1][:-2] + "zz", lines[1]]) + "\n"
        run = subprocess.run([harness.tool(), "--replay", "-", "--json"], input=text,
                             capture_output=True, text=True, timeout=harness.WAIT, check=False)
        self.assertEqual(run.returncode, 5)
        self.assertEqual(len(run.stdout.splitlines()), 2)
        errors = [l for l in run.stderr.splitlines() if l.startswith("pk36-poll:")]
        self.assertEqual(errors, [
            "pk36-poll: (standard input):2: 4 hex digits where a record has 146",
            "pk36-poll: (standard input):3: not a record line",
            "pk36-poll: (standard input):6: 'zz' is not hex"])
        raw = self.file("short.bin", bytes.fromhex(lines[0].split()[-1]) + bytes(10))
        run = run_tool("--replay", raw, "--quiet")
        self.assertEqual(run.returncode, 5)
        self.assertIn(f"pk36-poll: {raw}:2: the last 10 bytes are not a whole record", run.stderr)


    def test_bad_lines_past_the_first_few_are_counted_on_one_line(self):
        _, lines = recorded(1)
        junk = 5000
        path = self.file("junk.txt", "\n".join(lines + ["x"] * junk + lines) + "\n")
        run = run_tool("--replay", path, "--json")
        self.assertEqual(run.returncode, 5)
        self.assertEqual(len(run.stdout.splitlines()), 2, "the records after the junk too")
        errors = [l for l in run.stderr.splitlines() if l.startswith("pk36-poll:")]
        named = len(errors) - 1
        self.assertTrue(0 < named < junk / 100, run.stderr)
        self.assertEqual(errors, [f"pk36-poll: {path}:{n}: not a record line"
                                  for n in range(2, 2 + named)] +
                         [f"pk36-poll: {path}: {junk - named} more bad lines after the first "
                          f"{named}, skipped"])

    def test_what_is_not_a_recording_is_refused_whole(self):
        table = run_tool("--record", "--rounds", 1).stdout
        self.assertIn("  record ", table)
        record = bytes.fromhex(recorded(1)[1][0].split()[-1])
        with open(os.path.join(ROOT, "README.md"), "rb") as f:
            readme = f.read()
        no_record = f"the first {harness.RECORD_SIZE} bytes are no record"
        cases = [  # name, content, where the refusal points
            ("table.txt", table, "line 1 'pk36-poll "),
            ("README.md", readme, "line 3 "),
            ("prose.txt", "hello\n" + recorded(1)[1][0] + "\n", "line 1 'hello'"),
            # A carriage return and a C1 control would redraw the terminal's line.
            ("controls.txt", "5 rounds\rreplayed \u009b2J\n" + recorded(1)[1][0] + "\n",
             "line 1 '5 rounds\\x0Dreplayed \\xC2\\x9B2J'"),
            ("snapshots.txt", run_tool("--json", "--rounds", 1).stdout, "line 1 '{"),
            ("shifted.bin", b"\0" + record + record[:-1], no_record),
            ("zeros.bin", bytes(2 * harness.RECORD_SIZE), no_record),
            ("tiny.bin", b"\x01\x02", f"2 bytes, less than one {harness.RECORD_SIZE}-byte record"),
            ("empty.txt", "", "no record in it"),
        ]
        for name, content, where in cases:
            with self.subTest(name=name):
                path = self.file(name, content)
                for output in ["--csv", "--json", "--json-rounds", "--quiet"]:
                    run = run_tool("--replay", path, output)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertEqual(run.stdout, "")
                    self.assertTrue(run.stderr.startswith(f"pk36-poll: {path}: not a recording: "),
                                    run.stderr)
                    self.assertIn(where, run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)

    def test_each_record_keeps_its_slave(self):
        _, lines = recorded(2, "--slave", "1,2")
        odd = "slave 5 record " + lines[0].split()[-1]
        path = self.file("records.txt", "\n".join(lines + [odd]) + "\n")
        cases = [  # --slave given, slaves replayed, note on standard error
            ([], [1, 2, 1, 2, 5], ""),
            (["--slave", "1,2"], [1, 2, 1, 2],
             "pk36-poll: records of slave 5 left out (not in --slave)\n"),
            (["--slave", "2"], [2, 2],
             "pk36-poll: records of slaves 1,5 left out (not in --slave)\n"),
        ]
        for args, slaves, note in cases:
            with self.subTest(args=args):
                run = run_tool("--replay", path, "--json-rounds", *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, note)
                self.assertEqual([json.loads(l)["slave"] for l in run.stdout.splitlines()], slaves)
                csv_rows = list(csv.reader(io.StringIO(
                    run_tool("--replay", path, "--csv", *args).stdout)))[1:]
                self.assertEqual([int(r[1]) for r in csv_rows], slaves)


class WhatTheDeviceRead(unittest.TestCase):
    def test_summary_shows_mode_and_threshold_entries(self):
        cases = [([], "settings: mode 1, 0 threshold entries"),
                 (["--settings", EXAMPLE_SETTINGS], "settings: mode 3, 2 threshold entries")]
        for args, line in cases:
            with self.subTest(args=args):
                run = run_tool("--rounds", 1, "--quiet", "--summary", *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(line + "\n", run.stderr)
        table = run_tool("--rounds", 1, "--settings", EXAMPLE_SETTINGS).stdout
        self.assertIn("settings: mode 3, 2 threshold entries", table)

    def test_settings_the_device_reads_otherwise_are_warned_about(self):
        cases = [  # settings text, the warning (None: none), the mode the device reads
            ('{"appSetting": {"b_mode": 99999999999}}', "appSetting.b_mode 99999999999 is not a "
             "mode as written: the device reads mode 1215752191", 1215752191),
            ('{"appSetting": {"b_mode": "abc"}}',
             'appSetting.b_mode "abc" is not a mode as written: the device reads mode 0', 0),
            ('{"appSetting": {"b_mode": 3.7}}',
             "appSetting.b_mode 3.7 is not a mode as written: the device reads mode 3", 3),
            ('{"appSetting": {"b_mode": -2}}',
             "appSetting.b_mode -2 is negative: the device reads mode -2, which is no mode", -2),
            ('{"appSetting": {"b_mode": 2}} {"appSetting": {"b_mode": 3}}',
             "settings file (standard input) holds more after its first JSON value; only the "
             "first is handed on", 2),
            ('{"appSetting": {"b_mode": "3"}}', None, 3),
            ('{"appSetting": {"b_mode": 2}}', None, 2),
            ('{"other": 1}', None, 1),
        ]
        for text, warning, mode in cases:
            with self.subTest(settings=text):
                run = subprocess.run([harness.tool(), "--settings", "-", "--rounds", "1",
                                      "--quiet", "--summary"], input=text, capture_output=True,
                                     text=True, timeout=harness.WAIT, check=False)
                self.assertEqual(run.returncode, 0, run.stderr)
                warnings = [l for l in run.stderr.splitlines() if "warning" in l]
                self.assertEqual(warnings, [f"pk36-poll: warning: {warning}"] if warning else [])
                self.assertIn(f"settings: mode {mode}, ", run.stderr)

    def test_version(self):
        run = run_tool("--version")
        self.assertEqual(run.returncode, 0)
        self.assertRegex(run.stdout, r"^pk36-poll \d+\.\d+\n$")


if __name__ == "__main__":
    sys.exit(harness.main())
