#!/usr/bin/python3
"""pk36-poll against its simulated meter: the command line, the outputs and
the exit statuses."""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import unittest

import harness
from harness import run_tool

KEYS = [k for k, _, _ in harness.SCALED] + [k for k, _ in harness.ENERGY]


class JsonOutput(unittest.TestCase):
    def test_each_round_prints_one_snapshot_and_nothing_else(self):
        run = run_tool("--json", "--rounds", 3, "--interval", 0)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(run.stdout.endswith("\n"))
        lines = run.stdout.splitlines()
        self.assertEqual(len(lines), 3, run.stdout)
        for line in lines:
            snapshot = json.loads(line)
            self.assertEqual(sorted(snapshot), sorted(KEYS + [harness.UPDATE_TIME]))
            self.assertRegex(snapshot[harness.UPDATE_TIME], harness.TIME_TEXT)

    def test_simulated_figures_hang_together(self):
        run = run_tool("--json", "--rounds", 1)
        s = json.loads(run.stdout)
        self.assertTrue(45 <= s["电压频率"] <= 65)
        self.assertAlmostEqual(s["AB相线电压"], math.sqrt(3) * s["A相电压"], delta=15)
        self.assertAlmostEqual(s["总有功功率"],
                               s["A相有功功率"] + s["B相有功功率"] + s["C相有功功率"], places=6)
        self.assertGreater(s["正向有功电能"], 65, "the counter's high word is in use")

    def test_values_change_from_round_to_round(self):
        # The device rebuilds its snapshot when its time stamp moves to another second.
        run = run_tool("--json", "--rounds", 2, "--interval", 1.1)
        first, second = (json.loads(l) for l in run.stdout.splitlines())
        self.assertNotEqual(first["A相电压"], second["A相电压"])
        self.assertGreaterEqual(second["正向有功电能"], first["正向有功电能"])

    def test_plugin_lines_go_to_the_plugin_log_only(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "plugin.log")
            run = run_tool("--json", "--rounds", 10, "--interval", 0, "--plugin-log", log,
                           "--simulate-faults", 0.3)
            with open(log, encoding="utf-8") as f:
                logged = f.read().splitlines()
        # Each line after the time and the slave whose call wrote it.
        for line in logged:
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d{3}( slave 1)?: ")
        plugin_lines = [line.split(": ", 1)[1] for line in logged]
        self.assertIn("slave 1: SPModbus get error", "\n".join(logged))
        self.assertNotIn("rvSize", run.stdout)
        self.assertNotIn("PK36::DeviceIoControl", run.stdout)
        self.assertIn("rvSize is 0", plugin_lines)
        self.assertIn("PK36::DeviceIoControl 801", plugin_lines)
        self.assertIn("SPModbus get error", plugin_lines)

    def test_plugin_lines_quoting_the_settings_reach_the_log_shown_safely(self):
        # A threshold key, which the plug-in prints as it is, that would clear
        # the screen, return the cursor and start a C1 escape sequence.
        key = "a\x1b[2Jb\rc\u009bd"
        settings = {"appSetting": {"b_mode": 3}, "thresholdSetting": {
            key: {"SignalName": "s", "NMAlarmID": 1, "ID": 2, "SignalNumber": 92}}}
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "plugin.log")
            path = os.path.join(d, "settings.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(settings, f)
            run = run_tool("--quiet", "--rounds", 1, "--settings", path, "--plugin-log", log)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(log, "rb") as f:
                logged = f.read()
        for control in (b"\x1b", b"\r", b"\xc2\x9b"):
            self.assertNotIn(control, logged)
        self.assertIn(b"mobile:a\\x1B[2Jb\\x0Dc\\xC2\\x9Bd:", logged)

    def test_record_is_the_plugins_record_in_hex_on_stderr(self):
        run = run_tool("--json", "--record", "--rounds", 1, "--data-id", 0x01020304)
        records = re.findall(r"^slave 1 record ([0-9a-f]+)$", run.stderr, re.M)
        self.assertEqual(len(records), 1, run.stderr)
        self.assertEqual(len(records[0]), 2 * harness.RECORD_SIZE)
        self.assertTrue(records[0].startswith("04030201"), "data id first, little-endian")
        json.loads(run.stdout)


    def test_with_several_slaves_each_line_names_its_slave_around_the_devices_text(self):
        # The update time is the one byte-level difference between two runs.
        stamp = re.compile(r'"\\u66f4\\u65b0\\u65f6\\u95f4":"[^"]*"')
        alone = run_tool("--json", "--rounds", 1, "--seed", 3).stdout.rstrip("\n")
        run = run_tool("--json", "--slave", "1,2", "--rounds", 2, "--interval", 0, "--seed", 3)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = run.stdout.splitlines()
        self.assertEqual([harness.slave_and_values(l)[0] for l in lines], [1, 2, 1, 2])
        text = re.fullmatch(r'\{"slave":1,"snapshot":(.*)\}', lines[0]).group(1)
        self.assertEqual(stamp.sub("", text), stamp.sub("", alone), "the device's text as it is")

    def test_each_further_slave_gets_the_next_data_id(self):
        for args, ids in [([], ["00000000", "01000000", "02000000"]),
                          (["--data-id", 7], ["07000000", "08000000", "09000000"])]:
            with self.subTest(args=args):
                run = run_tool("--json", "--record", "--slave", "1-3", "--rounds", 1, *args)
                self.assertEqual(run.returncode, 0, run.stderr)
                records = re.findall(r"^slave \d record ([0-9a-f]{8})", run.stderr, re.M)
                self.assertEqual(records, ids)


class Trace(unittest.TestCase):
    def test_the_trace_file_may_follow_as_the_next_argument(self):
        with tempfile.TemporaryDirectory() as d:
            for args in [["--trace", "tr.txt"], ["--trace=tr.txt"]]:
                with self.subTest(args=args):
                    run = subprocess.run([harness.tool(), *args, "--rounds", "1", "--json"],
                                         cwd=d, capture_output=True, text=True,
                                         timeout=harness.WAIT, check=False)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr, "")
                    with open(os.path.join(d, "tr.txt"), encoding="utf-8") as f:
                        self.assertIn(" slave 1 function 03 read of 23 registers from 70\n",
                                      f.read())
                    os.remove(os.path.join(d, "tr.txt"))
        run = run_tool("--trace", "--rounds", 1, "--json")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn(" slave 1 function 03 ", run.stderr, "--trace alone: standard error")


class TableOutput(unittest.TestCase):
    def test_table_shows_every_value_with_its_unit_and_the_checks(self):
        run = run_tool("--rounds", 2, "--interval", 0, "--record")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("\x1b[", run.stdout, "no screen control when not on a terminal")
        last = run.stdout.split("pk36-poll · ")[-1]
        for label, unit in [("phase A voltage", "V"), ("line C-A voltage", "V"),
                            ("phase B current", "A"), ("total active", "kW"),
                            ("total reactive", "kvar"), ("total apparent", "kVA"),
                            ("frequency", "Hz"), ("forward active energy", "kWh"),
                            ("capacitive reactive energy", "kvarh")]:
            self.assertRegex(last, rf"\n  {label} +[0-9.]+ {unit} ")
        self.assertIn("checks: frequency ok · line voltages ok · apparent power ok · "
                      "phase sums ok", last)
        self.assertIn("rounds completed 2, failed 0 · last error: none", last)
        self.assertRegex(last, r"record [0-9a-f]{146}\n")


class Writes(unittest.TestCase):
    def test_write_outcome_and_exit_status(self):
        cases = [  # arguments, exit status, what the line says
            (["--write", "40=7"], 0, r"slave 1: write 40=7: confirmed"),
            (["--write", "40=1,2,3"], 0, r"slave 1: write 40=1,2,3: confirmed"),
            (["--write", "70=1"], 4, r"write 70=1: the meter refused: exception 2 "
                                     r"\(illegal data address\)$"),
            (["--write", "40=1", "--slave", "1,2", "--slave", "3"], 2, None),
        ]
        for args, status, line in cases:
            with self.subTest(args=args):
                run = run_tool(*args)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                if line:
                    self.assertRegex(run.stdout.strip(), line)

    def test_write_goes_to_every_slave_before_polling(self):
        run = run_tool("--slave", "1,2", "--write", "40=9", "--rounds", 1, "--json")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(re.findall(r"slave (\d): write 40=9: confirmed", run.stderr), ["1", "2"])
        self.assertEqual(len(run.stdout.splitlines()), 2)


class FaultsAndSummary(unittest.TestCase):
    def test_summary_counts_agree_under_faults(self):
        run = run_tool("--simulate-faults", 0.3, "--rounds", 500, "--interval", 0, "--quiet",
                       "--summary")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, "")
        s = harness.parse_summary(run.stderr)
        self.assertEqual(s["rounds"], 500)
        self.assertEqual(s["completed"] + s["failed"], 500)
        self.assertEqual(s["sendsp"], s["completed"])
        self.assertEqual(s["history"], s["completed"])
        self.assertEqual(s["errors"], s["failed"])
        self.assertTrue(150 < s["failed"] < 350, s)

    def test_failed_rounds_are_reported_and_polling_goes_on(self):
        run = run_tool("--json", "--simulate-faults", 0.5, "--rounds", 20, "--interval", 0,
                       "--timeout", 150)
        failures = re.findall(r"^pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave 1: read of (?:23|8) "
                              r"registers from (?:70|93): no answer within 150 ms \(simulated: reply (?:lost|too late)\)$",
                              run.stderr, re.M)
        self.assertEqual(len(failures) + len(run.stdout.splitlines()), 20, run.stderr)
        self.assertGreater(len(failures), 0)

    def test_the_tables_failed_rounds_also_go_to_standard_error(self):
        # Standard error apart from the table (2>err.log): a line each.
        run = run_tool("--simulate-faults", 1, "--rounds", 2, "--interval", 1, "--timeout", 50)
        self.assertEqual(run.returncode, 5)
        failures = re.findall(r"(?m)^pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave 1: read of 23 "
                              r"registers from 70: no answer within 50 ms \(simulated: reply "
                              r"(?:lost|too late)\)$", run.stderr)
        self.assertEqual(len(failures), 2, run.stderr)
        self.assertIn("  error: read of 23 registers from 70: no answer", run.stdout)

    def test_a_slave_that_never_answers_fails_the_run(self):
        run = run_tool("--simulate-faults", 1, "--rounds", 3, "--interval", 0, "--quiet")
        self.assertEqual(run.returncode, 5)


# The English label and unit of each snapshot key, as the table and CSV name them.
LABELS = {
    "A相电压": ("phase A voltage", "V"), "B相电压": ("phase B voltage", "V"),
    "C相电压": ("phase C voltage", "V"), "AB相线电压": ("line A-B voltage", "V"),
    "BC相线电压": ("line B-C voltage", "V"), "CA相线电压": ("line C-A voltage", "V"),
    "A相电流": ("phase A current", "A"), "B相电流": ("phase B current", "A"),
    "C相电流": ("phase C current", "A"), "A相有功功率": ("phase A active", "kW"),
    "B相有功功率": ("phase B active", "kW"), "C相有功功率": ("phase C active", "kW"),
    "总有功功率": ("total active", "kW"), "A相无功功率": ("phase A reactive", "kvar"),
    "B相无功功率": ("phase B reactive", "kvar"), "C相无功功率": ("phase C reactive", "kvar"),
    "总无功功率": ("total reactive", "kvar"), "A相视在功率": ("phase A apparent", "kVA"),
    "B相视在功率": ("phase B apparent", "kVA"), "C相视在功率": ("phase C apparent", "kVA"),
    "总视在功率": ("total apparent", "kVA"), "总功率因数": ("power factor", "-"),
    "电压频率": ("frequency", "Hz"), "正向有功电能": ("forward active energy", "kWh"),
    "反向有功电能": ("reverse active energy", "kWh"),
    "感性无功电能": ("inductive reactive energy", "kvarh"),
    "容性无功电能": ("capacitive reactive energy", "kvarh"),
}


class Errors(unittest.TestCase):
    def test_usage_errors_name_the_option(self):
        # The messages themselves are options_test's: these check that a
        # refused line reaches standard error and the exit status alone.
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["--rounds", "x"], "--rounds: 'x' is not a whole number"),
            (["--scan", "--json"], "--json does not go with --scan"),
            (["--rounds", "1", "x"], "'x' is not an option, nor the value of the one before"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = run_tool(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr.splitlines()[0])
                self.assertEqual(run.stdout, "")

    def test_what_the_rules_let_through(self):
        run = run_tool("--slave", "1-3,7", "--json-rounds", "--rounds", 1,
                       "--data-id", 4294967292)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([json.loads(l)["slave"] for l in run.stdout.splitlines()], [1, 2, 3, 7])
        for args in [["--baud", 19200], ["--data-bits", 8], ["--record", "--csv"]]:
            with self.subTest(args=args):
                self.assertEqual(run_tool(*args, "--rounds", 1).returncode, 0)

    def test_settings_must_be_json_of_any_kind(self):
        with tempfile.TemporaryDirectory() as d:
            def settings(text):
                path = os.path.join(d, "settings.json")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                return run_tool("--settings", path, "--rounds", 1, "--json")
            for text in ["42", "[1, 2]", '"mode"', "null", '{"appSetting": {"b_mode": 3}}']:
                with self.subTest(settings=text):
                    self.assertEqual(settings(text).returncode, 0)
            run = settings("{ not json")
            self.assertEqual(run.returncode, 1)
            self.assertRegex(run.stderr, r"^pk36-poll: settings file .*settings.json is not valid "
                                         r"JSON: Line 1, Column 3")
            self.assertEqual(run.stdout, "")
        run = run_tool("--settings", "/nonexistent/settings.json")
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot read settings file /nonexistent/settings.json: No such file",
                      run.stderr)

    def test_a_plugin_that_cannot_be_loaded(self):
        run = run_tool("--plugin", "/nonexistent/pk36.so", "--rounds", 1)
        self.assertEqual(run.returncode, 1)
        # glibc's loader names the file first, musl's after "Error loading shared library".
        self.assertRegex(run.stderr,
                         r"^pk36-poll: cannot load plug-in: (Error loading shared library )?"
                         r"/nonexistent/pk36.so")

    def test_a_bare_plugin_name_is_a_file_in_the_current_folder(self):
        folder = os.path.dirname(harness.tool())
        cases = [("pk36.so", folder, 0), ("./pk36.so", folder, 0), ("pk36.so", "/", 1)]
        for name, cwd, status in cases:
            with self.subTest(name=name, cwd=cwd):
                run = subprocess.run([harness.tool(), "--plugin", name, "--rounds", "1", "--json"],
                                     cwd=cwd, capture_output=True, text=True,
                                     timeout=harness.WAIT, check=False)
                self.assertEqual(run.returncode, status, run.stderr)
                if status:
                    self.assertRegex(run.stderr, r"^pk36-poll: cannot load plug-in: (Error loading shared library )?\./pk36.so")

    def test_the_register_map_in_help_and_manual_is_the_devices(self):
        text = run_tool("--help").stdout
        self.assertIn("function 03 (read holding registers), addresses from 0", text)
        self.assertIn("unsigned\n16-bit", text)
        self.assertIn("high word first, a signed 32-bit count", text)
        rows = re.findall(r"(?m)^  (\d+(?:-\d+)?) +(.+?) {2,}(\S+) +(\d+) +(\S+)$", text)
        expected = [(str(a), label, unit, str(d), key) for key, a, d, label, unit in [
            (k, a, d, *LABELS[k]) for k, a, d in harness.SCALED]]
        expected += [(f"{a}-{a + 1}", *LABELS[k][:2], str(harness.COUNTER_STEPS), k)
                     for k, a in harness.ENERGY]
        self.assertEqual(rows, expected)
        with open(os.path.join(os.path.dirname(os.path.dirname(harness.HERE)), "docs",
                               "pk36-poll.md"), encoding="utf-8") as f:
            manual = f.read()
        table = re.findall(r"(?m)^\| (\d+(?:-\d+)?) \| (.+?) \| (\S+) \| (\d+) \| `(\S+)` \|$",
                           manual)
        self.assertEqual(table, expected)

    def test_help_documents_every_option_with_examples(self):
        run = run_tool("--help")
        self.assertEqual(run.returncode, 0)
        for option in ["--simulate", "--simulate-faults", "--seed", "--rtu", "--baud", "--parity",
                       "--data-bits", "--stop-bits", "--tcp", "--slave", "--timeout", "--plugin",
                       "--settings", "--data-id", "--plugin-log", "--rounds", "--interval",
                       "--write", "--json", "--json-rounds", "--csv", "--replay", "--record",
                       "--quiet", "--trace", "--scan", "--summary", "--version", "--help"]:
            self.assertIn(option + " ", run.stdout)
        summary = run.stdout[run.stdout.index("    summary slaves=N"):]
        for field in ["slaves=N", "rounds=R", "completed=C", "failed=F", "sendsp=S", "history=H",
                      "errors=E", "reconnects=L", "interrupted=I"]:
            self.assertIn(field, summary[:summary.index("response times")])
        self.assertIn("Examples:", run.stdout)

    def test_help_fits_80_columns_and_no_paragraph_is_cut_short(self):
        text = run_tool("--help").stdout
        columns = lambda line: sum(2 if unicodedata.east_asian_width(c) in "WF" else 1
                                   for c in line)
        wide = [line for line in text.splitlines() if columns(line) > 80]
        self.assertEqual(wide, [])
        # A block: an option with its description, or a paragraph; one that
        # stops on such a word stopped mid-sentence.
        dangling = {"a", "an", "the", "of", "to", "and", "or", "with", "by", "for", "in", "on",
                    "at", "from", "as", "than", "beside", "its", "their", "is", "are"}
        blocks, block = [], []
        for line in text.splitlines() + [""]:
            starts_another = re.match(r"^  -|^\S.*:$", line)
            if (not line.strip() or starts_another) and block:
                blocks.append(" ".join(block))
                block = []
            if line.strip() and not re.match(r"^\S.*:$", line):
                block.append(line.strip())
        self.assertGreater(len(blocks), 30)
        for block in blocks:
            with self.subTest(block=block[:50]):
                last = re.sub(r"[^\w-]+$", "", block).split()[-1].lower()
                self.assertNotIn(last, dangling, block)
                self.assertNotRegex(block, r"[,;(]$", block)


if __name__ == "__main__":
    sys.exit(harness.main())
