#!/usr/bin/python3
"""pk36-poll's table on terminals of given sizes: every frame fits the
screen and is drawn over the last; plain frames where the terminal cannot do
that; colour and characters as the environment asks."""

import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import harness
from harness import MeterServer

# A time-out no busy machine reaches, where a round must complete.
SURE_MS = 10000
CONTROL = re.compile(rb"\x1b(\[[0-9;?]*[A-Za-z]|\([A-Z0-9]|[=>])")
HOME = b"\x1b[H"


def on_pty(args, rows=24, cols=80, env=None, interrupt_when=None):
    """Runs pk36-poll on a pseudo-terminal of that size, with Ctrl-C once
    interrupt_when(output so far) holds (or after harness.WAIT, if it never
    does); returns its exit status and output."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        environment = {"PATH": os.environ.get("PATH", ""), "TERM": "xterm-256color",
                       "LANG": "C.UTF-8", **(env or {})}
        os.execve(harness.tool(), [harness.tool(), *map(str, args)], environment)
    output = b""
    deadline = None if interrupt_when is None else time.monotonic() + harness.WAIT
    while True:
        if deadline is not None and (interrupt_when(output) or time.monotonic() > deadline):
            os.kill(pid, signal.SIGINT)
            deadline = None
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), output


def frames(output):
    """The text rows of each frame drawn from the cursor's home."""
    shown = []
    for part in output.split(HOME)[1:]:
        text = CONTROL.sub(b"", part).decode()
        shown.append(text.replace("\r", "").rstrip("\n").split("\n"))
    return shown


def round_frames(output):
    """The frames of the rounds, after the first one drawn before any exchange."""
    drawn = frames(output)
    assert any(r.startswith("  waiting for slave ") for r in drawn[0]), drawn[0]
    return drawn[1:]


def end_child(pid):
    """Ctrl-C for a child we forked, then its status collected."""
    os.kill(pid, signal.SIGINT)
    for _ in range(100):
        if os.waitpid(pid, os.WNOHANG) != (0, 0):
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)


class FitsTheScreen(unittest.TestCase):
    def test_every_frame_fits_and_keeps_header_and_status(self):
        for rows, cols, slaves in [(24, 80, "1"), (24, 60, "1"), (24, 80, "1,2"),
                                   (45, 100, "1,2"), (12, 40, "1")]:
            with self.subTest(rows=rows, cols=cols, slaves=slaves):
                status, output = on_pty(["--slave", slaves, "--rounds", 4, "--interval", 0],
                                        rows, cols)
                self.assertEqual(status, 0)
                drawn = round_frames(output)
                self.assertEqual(len(drawn), 4, "one frame a round, each from the top")
                for frame in drawn:
                    self.assertLessEqual(len(frame), rows, "\n".join(frame))
                    for row in frame:
                        self.assertLess(len(row), cols, row)
                    self.assertRegex(frame[0], r"^slave \d.* · \d+:\d+:\d+")
                    self.assertTrue(any(r.startswith("rounds completed") for r in frame[-3:]),
                                    frame[-3:])
                if rows >= 24 and slaves == "1":
                    values = "\n".join(drawn[-1])
                    self.assertIn("voltage A", values)
                    self.assertIn("capacitive", values)
                    self.assertRegex(values, r"checks: (frequency ok|\d ok)")

    def test_a_resized_terminal_is_redrawn_at_once_to_its_new_size(self):
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            os.execve(harness.tool(), [harness.tool(), "--interval", "30"],
                      {"TERM": "xterm-256color", "LANG": "C.UTF-8"})
        self.addCleanup(end_child, pid)

        def read_until(predicate, what):
            output = b""
            deadline = time.monotonic() + harness.WAIT
            while not predicate(output):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no {what} within {harness.WAIT} s: {output[-300:]!r}")
                if select.select([fd], [], [], left)[0]:
                    output += os.read(fd, 65536)
            return output

        # The first round's frame whole, so that nothing drawn before the
        # resize is still to come.
        read_until(lambda out: re.search(rb"rounds completed 1,.*\x1b\[J", out, re.S),
                   "frame of the first round")
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 16, 50, 0, 0))  # and SIGWINCH
        # The redraw: a whole frame drawn after the resize, without a new round.
        after = read_until(lambda out: re.search(rb"\x1b\[H.*\x1b\[J", out, re.S),
                           "frame after the resize")
        frame = frames(after)[0]
        self.assertLessEqual(len(frame), 16)
        self.assertTrue(all(len(row) < 50 for row in frame), frame)
        self.assertTrue(any(r.startswith("rounds completed 1,") for r in frame[-3:]),
                        "no new round: a redraw")
        os.close(fd)

    def test_two_slaves_that_do_not_fit_take_turns(self):
        _, output = on_pty(["--slave", "1,2", "--rounds", 2, "--interval", 0], 24, 80)
        first, second = round_frames(output)
        self.assertTrue(first[0].startswith("slave 1 (of 2, in turn) · "), first[0])
        self.assertTrue(second[0].startswith("slave 2 (of 2, in turn) · "), second[0])

    def test_the_cursor_is_shown_again_at_the_end(self):
        _, output = on_pty(["--rounds", 2, "--interval", 0])
        self.assertIn(b"\x1b[?25l", output)
        self.assertTrue(output.rstrip(b"\r\n").endswith(b"\x1b[?12l\x1b[?25h"), output[-40:])

    def test_a_dumb_terminal_gets_plain_frames(self):
        status, output = on_pty(["--rounds", 2, "--interval", 0], env={"TERM": "dumb"})
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b", output)
        self.assertEqual(output.count(b"pk36-poll \xc2\xb7 simulated meter"), 2)

    def test_ascii_outside_utf8_locales(self):
        _, output = on_pty(["--rounds", 3, "--interval", 1.05], env={"LANG": "C"})
        self.assertTrue(all(b < 0x80 for b in output), "only ASCII")
        self.assertIn(b"slave 1 | simulated meter | ", output)
        self.assertRegex(CONTROL.sub(b"", output).decode(), r"voltage A +[0-9.]+ V +[_.:=+*#-]{3}")


class Marks(unittest.TestCase):
    def test_a_failed_check_is_red_unless_no_color(self):
        server = MeterServer({1: {}})  # every register 0: frequency 0 Hz
        self.addCleanup(server.stop)
        args = ["--tcp", f"127.0.0.1:{server.port}", "--rounds", 1, "--timeout", SURE_MS]
        _, coloured = on_pty(args)
        self.assertIn(b"\x1b[31mfrequency FAIL", coloured)
        _, plain = on_pty(args, env={"NO_COLOR": "1"})
        self.assertNotIn(b"\x1b[31m", plain)
        self.assertIn(b"frequency FAIL", plain)

    def test_the_summary_does_not_repeat_the_settings_the_table_shows(self):
        _, output = on_pty(["--rounds", 1, "--summary"])
        last_frame_on = output.split(HOME)[-1]
        self.assertEqual(last_frame_on.count(b"settings: mode 1, 0 threshold entries"), 1)
        self.assertIn(b"summary slaves=1 rounds=1 ", output)

    def test_a_repeated_snapshot_is_marked(self):
        # Rounds back to back until two share a second: the mark must follow
        # the update time shown, whichever rounds those are.
        _, output = on_pty(["--interval", 0],
                           interrupt_when=lambda out: b"same second as the last round" in out)
        headers = [frame[0] for frame in round_frames(output)]
        updated = [re.search(r"\b\d\d:\d\d:\d\d\b", h).group(0) for h in headers]
        self.assertNotIn("same second", headers[0])
        for before, now, header in zip(updated, updated[1:], headers[1:]):
            with self.subTest(header=header):
                self.assertEqual("same second as the last round" in header, now == before)
        self.assertLess(len(set(updated)), len(updated), "no two rounds in one second")


STAMP = r"\d\d:\d\d:\d\d"


class WhatTheScreenTells(unittest.TestCase):
    """The screen does not look healthy when the meter is not."""

    def test_the_first_frame_comes_at_once(self):
        server = MeterServer({1: {}})
        self.addCleanup(server.stop)
        server.pause()
        self.addCleanup(server.resume)
        # Ctrl-C once the first frame is whole, while the exchange waits.
        _, output = on_pty(["--tcp", f"127.0.0.1:{server.port}", "--timeout", 60000],
                           interrupt_when=lambda out: re.search(rb"\x1b\[H.*\x1b\[J", out, re.S))
        first = frames(output)[0]
        self.assertIn("  waiting for slave 1 (time-out 60 s)", first)

    def test_an_outage_marks_the_values_stale_and_shows_the_error_whole(self):
        server = MeterServer({1: {70: 2301, 92: 5000}})
        self.addCleanup(server.stop)
        tool = harness.ToolRun("--tcp", f"127.0.0.1:{server.port}", "--interval", 0.2,
                               "--timeout", 300)
        self.addCleanup(tool.close)
        tool.out.wait_for(r"^rounds completed [1-9]")
        server.pause()
        stale = tool.out.wait_for(r"^  STALE: ")
        self.assertRegex(stale, rf"^  STALE: values of {STAMP}; no answer since {STAMP}$")
        self.assertEqual(tool.out.next(),
                         f"  error: {harness.MAIN_READ_TEXT}: no answer within 300 ms\n")
        tool.out.wait_for(rf"^  checks of {STAMP}: ")
        server.resume()
        tool.out.wait_for(r"^  checks: ")
        tool.interrupt()

    def test_a_round_that_failed_halfway_shows_what_it_read(self):
        # Registers up to 93 only: the main block is read, the energies are refused.
        server = MeterServer({1: {"size": 94, "registers": {70: 2301, 92: 5000}}})
        self.addCleanup(server.stop)
        run = harness.run_tool("--tcp", f"127.0.0.1:{server.port}", "--rounds", 1,
                               "--timeout", SURE_MS)
        self.assertEqual(run.returncode, 5)
        rows = run.stdout.splitlines()
        self.assertRegex(rows[1], rf"^  STALE: no complete round since {STAMP}$")
        # The main block's values: all but the counters.
        self.assertEqual(rows[2], f"  partial round: {len(harness.SCALED)} of "
                                  f"{harness.VALUE_COUNT} values read now, not a complete "
                                  "round (-- not read yet)")
        self.assertEqual(rows[3], f"  error: {harness.ENERGY_READ_TEXT}: exception 2 "
                                  "(illegal data address)")
        self.assertRegex(run.stdout, r"(?m)^  phase A voltage +230\.1 V")
        self.assertRegex(run.stdout, r"(?m)^  frequency +50\.00 Hz")
        self.assertRegex(run.stdout, r"(?m)^  forward active energy +-- kWh")
        self.assertIn("  checks: after a complete round\n", run.stdout)


    def test_failed_rounds_go_to_a_standard_error_apart_from_the_tables_terminal(self):
        args = ["--simulate-faults", 1, "--rounds", 2, "--interval", 0, "--timeout", 50]
        failure = rb"pk36-poll: \d\d:\d\d:\d\d\.\d{3} slave 1: read of 23 registers"
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "err.log")
            pid, fd = pty.fork()
            if pid == 0:
                os.dup2(os.open(log, os.O_WRONLY | os.O_CREAT, 0o644), 2)
                os.execve(harness.tool(), [harness.tool(), *map(str, args)],
                          {"TERM": "xterm-256color", "LANG": "C.UTF-8"})
            output = b""
            while True:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:  # EIO: the tool ended
                    break
                if not chunk:
                    break
                output += chunk
            os.waitpid(pid, 0)
            os.close(fd)
            with open(log, "rb") as f:
                self.assertEqual(len(re.findall(failure, f.read())), 2)
        self.assertIn(b"error: read of 23 registers", output, "the table shows it too")
        _, same = on_pty(args)
        self.assertIn(b"error: read of 23 registers", same)
        self.assertIsNone(re.search(failure, same), "no line across the table's frame")


FIRST_LOOK = ["voltage A", "voltage B", "voltage C", "current A", "current B", "current C",
              "total active", "power factor", "frequency", "fwd active", "rev active",
              "inductive", "capacitive"]


SHORT_LABELS = FIRST_LOOK + [
    "voltage A-B", "voltage B-C", "voltage C-A", "active A", "active B", "active C",
    "reactive A", "reactive B", "reactive C", "total react.", "apparent A", "apparent B",
    "apparent C", "total appar."]


def labels_shown(frame):
    """The short labels of the values a frame shows."""
    rows = "\n".join(r for r in frame if r.startswith(" ") and not r.startswith("  "))
    return {label for label in SHORT_LABELS
            if re.search(rf"(?<![\w-]){re.escape(label)} +(-?[0-9.]+|--) ", rows)}


class SmallTerminals(unittest.TestCase):
    # Line voltages and apparent powers 0: three checks fail.
    FAILING = {1: {70: 2301, 71: 2300, 72: 2300, 79: 9999, 82: 9999}}
    FIGURES = ["frequency: 0.00 Hz, outside 45..65 Hz",
               "line voltages: A-B 0.0 V, expected 398.5 V; B-C 0.0 V, expected 398.4 V; "
               "C-A 0.0 V, expected 398.5 V",
               "apparent power: S of A 0.000 kVA, expected 9.999 kVA; "
               "total S 0.000 kVA, expected 9.999 kVA"]
    # Four checks fail, with more figures: at 80x24 not every value fits.
    MORE_FAILING = {1: {70: 2301, 71: 2300, 72: 2300, 79: 3000, 80: 3000, 81: 3000, 82: 1000,
                        91: 1500}}
    MORE_FIGURES = FIGURES[:2] + [
        "apparent power: S of A 0.000 kVA, expected 3.000 kVA; S of B 0.000 kVA, expected "
        "3.000 kVA; S of C 0.000 kVA, expected 3.000 kVA; total S 0.000 kVA, expected 1.000 "
        "kVA; power factor 1.500 is above 1, which no load has",
        "phase sums: total P 1.000 kW, expected 9.000 kW"]

    def test_failed_checks_stay_whole_and_the_first_values_come_first(self):
        cases = [(self.FAILING, self.FIGURES, [(15, 40), (20, 60), (24, 80)]),
                 (self.MORE_FAILING, self.MORE_FIGURES, [(15, 40), (24, 80)])]
        for meter, figures, sizes in cases:
            server = MeterServer(meter)
            self.addCleanup(server.stop)
            for rows, cols in sizes:
                with self.subTest(meter=meter, rows=rows, cols=cols):
                    _, output = on_pty(["--tcp", f"127.0.0.1:{server.port}", "--rounds", 1,
                                        "--timeout", SURE_MS], rows, cols)
                    frame = round_frames(output)[-1]
                    self.assertLessEqual(len(frame), rows)
                    for row in frame:
                        self.assertLess(len(row), cols, row)
                    text = "\n".join(frame)
                    self.assertIn("settings: mode 1, 0 threshold entries", text, "the status")
                    joined = " ".join(text.split())
                    for figure in figures:
                        self.assertIn(figure, joined, "every failed check whole, wrapped")
                    shown = labels_shown(frame)
                    if not shown:
                        # The failed checks alone fill the screen: they stay.
                        self.assertEqual((meter, rows), (self.MORE_FAILING, 15))
                        continue
                    self.assertTrue(frame[1].startswith(" voltage A "), frame[1])
                    hidden = re.search(r"(?m)^  \+(\d+) values in turn: widen the window$",
                                       text)
                    if len(shown) == harness.VALUE_COUNT:
                        self.assertIsNone(hidden, text)
                        continue
                    self.assertEqual(int(hidden.group(1)), harness.VALUE_COUNT - len(shown), text)
                    # The first round shows the first of the first-look values.
                    self.assertEqual(shown & set(FIRST_LOOK),
                                     set(FIRST_LOOK[:min(len(shown), len(FIRST_LOOK))]), text)
                    if cols >= 80:
                        self.assertLess(len(shown), harness.VALUE_COUNT,
                                        "a case where values give way")

    def test_values_that_do_not_fit_take_turns(self):
        server = MeterServer(self.FAILING)
        self.addCleanup(server.stop)
        _, output = on_pty(["--tcp", f"127.0.0.1:{server.port}", "--rounds", 14,
                            "--interval", 0, "--timeout", SURE_MS], 15, 40)
        drawn = round_frames(output)
        seen = set().union(*(labels_shown(frame) for frame in drawn))
        self.assertTrue(set(FIRST_LOOK) <= seen, seen)
        self.assertGreater(len(drawn), 1)
        self.assertNotEqual(labels_shown(drawn[0]), labels_shown(drawn[1]), "in turn")


class Commissioning(unittest.TestCase):
    """What a person wiring a meter needs to see."""

    def test_a_reversed_transformer_is_named_and_the_snapshot_is_unchanged(self):
        # Phase A -1.100 kW, which an unsigned register holds as 64436.
        server = MeterServer({1: {70: 2300, 71: 2300, 72: 2300, 73: 3984, 74: 3984, 75: 3984,
                                  76: 5000, 77: 5000, 78: 5000, 79: 64436, 80: 1100, 81: 1100,
                                  82: 1100, 83: 330, 84: 330, 85: 330, 86: 990, 87: 1150,
                                  88: 1150, 89: 1150, 90: 3450, 91: 319, 92: 5000}})
        self.addCleanup(server.stop)
        args = ["--tcp", f"127.0.0.1:{server.port}", "--rounds", 1, "--timeout", SURE_MS]
        for rows, cols in [(24, 80), (15, 40)]:
            with self.subTest(rows=rows, cols=cols):
                _, output = on_pty(args, rows, cols)
                text = " ".join("\n".join(round_frames(output)[-1]).split())
                self.assertIn("signs: phase A active 64.436 kW, -1.100 kW if signed: current "
                              "transformer reversed?", text)
        _, output = on_pty(args, 24, 80)
        self.assertRegex(output, rb"active A +\x1b\[31m64\.436", "the value stands out")
        snapshot = json.loads(harness.run_tool(*args, "--json").stdout)
        self.assertAlmostEqual(snapshot["A相有功功率"], 64.436, places=3)

    def test_energies_show_what_the_registers_give(self):
        # 12 345 Wh forward, 678 Wh reverse: the snapshot holds 12 and 0 kWh.
        server = MeterServer({1: {92: 5000, 94: 12345, 96: 678, 97: 0xFFFF, 98: 0xFF38}})
        self.addCleanup(server.stop)
        args = ["--tcp", f"127.0.0.1:{server.port}", "--rounds", 1, "--timeout", SURE_MS]
        _, output = on_pty(args)
        text = "\n".join(round_frames(output)[-1])
        self.assertRegex(text, r"fwd active +12\.345 kWh")
        self.assertRegex(text, r"rev active +0\.678 kWh")
        self.assertRegex(text, r"inductive +-0\.200 kvarh")
        plain = harness.run_tool(*args).stdout
        self.assertRegex(plain, r"(?m)^  forward active energy +12\.345 kWh")
        snapshot = json.loads(harness.run_tool(*args, "--json").stdout)
        self.assertEqual((snapshot["正向有功电能"], snapshot["反向有功电能"]), (12, 0))

    def test_each_sparkline_has_its_scale(self):
        _, output = on_pty(["--rounds", 3, "--interval", 0], 24, 80)
        text = "\n".join(round_frames(output)[-1])
        self.assertRegex(text, r"voltage A +[0-9.]+ V +[▁▂▃▄▅▆▇█]{3,} Δ[0-9.]+")
        _, output = on_pty(["--rounds", 3, "--interval", 0], env={"LANG": "C"})
        self.assertRegex(CONTROL.sub(b"", output).decode(),
                         r"voltage A +[0-9.]+ V +[_.:=+*#-]{3,} d[0-9.]+")


class StopAndGoOn(unittest.TestCase):
    """Ctrl-Z and fg at a job-control shell that leaves the terminal as the
    job left it (dash: no line editor resets it)."""

    def test_ctrl_z_hands_back_the_modes_and_fg_takes_them_again(self):
        shell = shutil.which("dash")
        if shell is None:
            self.skipTest("dash is not installed")
        pid, fd = pty.fork()
        if pid == 0:
            fcntl.ioctl(1, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            os.execve(shell, [shell, "-i"], {"PATH": os.environ.get("PATH", ""), "PS1": "$ ",
                                             "TERM": "xterm-256color", "LANG": "C.UTF-8"})
        self.addCleanup(end_child, pid)
        self.addCleanup(os.close, fd)
        output = bytearray()

        def read_until(predicate, what):
            deadline = time.monotonic() + harness.WAIT
            while not predicate():
                if time.monotonic() > deadline:
                    raise AssertionError(f"no {what} within {harness.WAIT} s: "
                                         f"{bytes(output[-300:])!r}")
                if select.select([fd], [], [], 0.1)[0]:
                    try:
                        output.extend(os.read(fd, 65536))
                    except OSError:  # EIO: the shell ended, as a raw terminal reads as closed
                        raise AssertionError(f"the shell ended before the {what}") from None

        def line_editing():  # the terminal's modes, read through the master
            return termios.tcgetattr(fd)[3] & (termios.ICANON | termios.ECHO)

        read_until(lambda: output.endswith(b"$ "), "prompt")
        os.write(fd, f"{harness.tool()} --interval 30\n".encode())
        read_until(lambda: b"rounds completed 1" in output, "first round")
        self.assertEqual(line_editing(), 0, "keys a time, not echoed")
        drawn = len(output)
        os.write(fd, b"\x1a")  # Ctrl-Z
        read_until(lambda: b"Stopped" in output[drawn:] and output.endswith(b"$ "),
                   "stopped job")
        self.assertEqual(line_editing(), termios.ICANON | termios.ECHO, "the shell's modes")
        self.assertIn(b"\x1b[?25h", output[drawn:], "the cursor shown")
        stopped = len(output)
        os.write(fd, b"fg\n")
        redrawn = lambda: HOME in output[stopped:] and b"threshold entries" in output.split(HOME)[-1]
        read_until(lambda: redrawn() and line_editing() == 0, "a whole redraw")
        frame = frames(bytes(output[stopped:]))[-1]
        self.assertTrue(frame[0].startswith("slave 1 · simulated meter"), frame)
        self.assertTrue(any(r.startswith("rounds completed 1,") for r in frame), frame)
        self.assertIn(b"\x1b[?25l", output[stopped:], "the cursor hidden again")
        os.write(fd, b"q")  # no Enter: a key at a time again
        read_until(lambda: output.endswith(b"$ "), "the tool's end")
        os.write(fd, b"echo status=$?\n")
        read_until(lambda: re.search(rb"status=\d+", output[stopped:]), "status")
        self.assertIn(b"status=0", output[stopped:])


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class InTmux(unittest.TestCase):
    """As a person sees it: a real terminal's screen and its scrollback."""

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True,
                              timeout=harness.WAIT, check=True).stdout

    def start(self, cols, rows, args):
        self.dir = tempfile.mkdtemp(prefix="pk36-tmux-")
        self.socket = os.path.join(self.dir, "socket")
        command = " ".join([harness.tool(), *map(str, args)])
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-e", "LANG=C.UTF-8",
                  "-e", "TERM=screen", command)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(subprocess.run, ["tmux", "-S", self.socket, "kill-server"],
                        capture_output=True, check=False)

    def history(self):
        return int(self.tmux("display-message", "-p", "#{history_size}"))

    def wait_for_rounds(self, n):
        """Until the status line counts at least n rounds; returns the count."""
        deadline = time.monotonic() + harness.WAIT
        while True:
            shown = re.search(r"rounds completed (\d+)", self.tmux("capture-pane", "-p", "-J"))
            if shown and int(shown.group(1)) >= n:
                return int(shown.group(1))
            if time.monotonic() > deadline:
                raise AssertionError(f"no frame counting {n} rounds within {harness.WAIT} s")
            time.sleep(0.1)

    def screen_once(self, pattern):
        """The screen once a row matches pattern (bounded wait)."""
        deadline = time.monotonic() + harness.WAIT
        while True:
            screen = self.tmux("capture-pane", "-p")
            if re.search(pattern, screen, re.M) or time.monotonic() > deadline:
                return screen
            time.sleep(0.1)

    def test_keys_are_not_echoed_and_q_p_n_act(self):
        self.start(80, 24, ["--slave", "1,2", "--interval", 30, "; echo status=$?; sleep 30"])
        first = self.screen_once(r"^slave 1 \(of 2, in turn\)")
        self.assertRegex(first, r"(?m)^slave 1 \(of 2, in turn\)")
        self.tmux("send-keys", "xyz")
        self.tmux("send-keys", "n")
        screen = self.screen_once(r"^slave 2 \(of 2, in turn\)")
        self.assertRegex(screen, r"(?m)^slave 2 \(of 2, in turn\)", "n: the next slave")
        self.assertNotIn("xyz", screen)
        self.tmux("send-keys", "p")
        self.assertIn("PAUSED (p resumes)", self.screen_once(r"PAUSED"))
        self.tmux("send-keys", "p")
        self.assertNotIn("PAUSED", self.screen_once(r"^rounds completed"))
        self.tmux("send-keys", "q")
        self.assertRegex(self.screen_once(r"^status="), r"(?m)^status=0$")

    def test_the_scrollback_does_not_grow(self):
        for cols, slaves in [(80, "1,2"), (60, "1"), (80, "1")]:
            with self.subTest(cols=cols, slaves=slaves):
                self.start(cols, 24, ["--slave", slaves, "--interval", 0.2])
                first = self.wait_for_rounds(1)
                before = self.history()  # what the first frame's clear scrolled away
                self.wait_for_rounds(first + 10)
                screen = self.tmux("capture-pane", "-p", "-J").splitlines()
                after = self.history()
                self.tmux("kill-server")
                self.assertEqual(after, before, "ten rounds later")
                self.assertRegex(screen[0], r"^slave \d", screen)
                self.assertTrue(any(l.startswith("rounds completed") for l in screen))
                for line in screen:
                    self.assertLess(len(line), cols, line)


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True))
