#!/usr/bin/python3
"""pk36-poll against its simulated meter: the command line, the outputs and
the exit statuses."""

import json
import math
import os
import re
import sys
import tempfile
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
                plugin_lines = f.read().splitlines()
        self.assertNotIn("rvSize", run.stdout)
        self.assertNotIn("PK36::DeviceIoControl", run.stdout)
        self.assertIn("rvSize is 0", plugin_lines)
        self.assertIn("PK36::DeviceIoControl 801", plugin_lines)
        self.assertIn("SPModbus get error", plugin_lines)

    def test_record_is_73_bytes_in_hex_on_stderr(self):
        run = run_tool("--json", "--record", "--rounds", 1, "--data-id", 0x01020304)
        records = re.findall(r"^slave 1 record ([0-9a-f]+)$", run.stderr, re.M)
        self.assertEqual(len(records), 1, run.stderr)
        self.assertEqual(len(records[0]), 2 * 73)
        self.assertTrue(records[0].startswith("04030201"), "data id first, little-endian")
        json.loads(run.stdout)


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
        failures = re.findall(r"^pk36-poll: slave 1: read of (?:23|8) registers from (?:70|93): "
                              r"no answer within 150 ms \(simulated: reply (?:lost|too late)\)$",
                              run.stderr, re.M)
        self.assertEqual(len(failures) + len(run.stdout.splitlines()), 20, run.stderr)
        self.assertGreater(len(failures), 0)

    def test_a_slave_that_never_answers_fails_the_run(self):
        run = run_tool("--simulate-faults", 1, "--rounds", 3, "--interval", 0, "--quiet")
        self.assertEqual(run.returncode, 5)


class Errors(unittest.TestCase):
    def test_usage_errors_name_the_option(self):
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["--rounds"], "--rounds needs a value"),
            (["--rounds", "x"], "--rounds: 'x' is not a whole number"),
            (["--rtu", "/dev/null", "--tcp", "localhost"], "choose one line"),
            (["--tcp", "localhost", "--baud", "9600"], "--baud applies to a serial line"),
            (["--tcp", "localhost", "--simulate-faults", "0.1"], "applies to --simulate only"),
            (["--simulate-faults", "1.5"], "--simulate-faults: '1.5' is not a number from 0"),
            (["--baud", "1234"], "--baud: '1234' is not a standard serial rate (300, 600, "),
            (["--parity", "X"], "--parity: 'X' is not N, E or O"),
            (["--slave", "0"], "--slave: 0 is not a slave address (1 to 247)"),
            (["--slave", "x"], "--slave: 'x' is not a whole number"),
            (["--interval", "-1"], "--interval: '-1' is not a number from 0 to 86400"),
            (["--json", "--csv"], "--json and --csv exclude each other"),
            (["--replay", "x", "--rounds", "2"], "--rounds does not go with --replay"),
            (["--slave", "248"], "--slave: 248 is not a slave address (1 to 247)"),
            (["--tcp", "h", "--slave", "256"], "--slave: 256 is not a slave address (1 to 247, or 255)"),
            (["--slave", "1,1"], "1 is listed twice"),
            (["--write", "70"], "--write: '70' is not ADDR=VALUE"),
            (["--write", "65535=1,2"], "runs past register 65535"),
            (["--write", "40=70000"], "'70000' is not a whole number from 0 to 65535"),
            (["--json", "--quiet"], "--json and --quiet exclude each other"),
            (["--tcp", "[::1"], "lacks its ']'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = run_tool(*args)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr.splitlines()[0])
                self.assertEqual(run.stdout, "")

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

    def test_help_documents_every_option_with_examples(self):
        run = run_tool("--help")
        self.assertEqual(run.returncode, 0)
        for option in ["--simulate", "--simulate-faults", "--seed", "--rtu", "--baud", "--parity",
                       "--data-bits", "--stop-bits", "--tcp", "--slave", "--timeout", "--plugin",
                       "--settings", "--data-id", "--plugin-log", "--rounds", "--interval",
                       "--write", "--json", "--json-rounds", "--csv", "--replay", "--record",
                       "--quiet", "--summary", "--version", "--help"]:
            self.assertIn(option + " ", run.stdout)
        self.assertIn("summary slaves=N rounds=R completed=C failed=F sendsp=S history=H errors=E "
                      "reconnects=L", run.stdout)
        self.assertIn("Examples:", run.stdout)


if __name__ == "__main__":
    sys.exit(harness.main())
