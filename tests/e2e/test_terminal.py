#!/usr/bin/python3
"""pk36-poll's table on terminals of given sizes: every frame fits the
screen and is drawn over the last; plain frames where the terminal cannot do
that; colour and characters as the environment asks."""

import fcntl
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
                    self.assertRegex(values, r"checks: (frequency ok|4 ok)")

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
        self.assertEqual(tool.out.next(), "  error: read of 23 registers from 70: no answer "
                                          "within 300 ms\n")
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
        self.assertEqual(rows[2], "  partial round: 23 of 27 values read now, not a complete "
                                  "round (-- not read yet)")
        self.assertEqual(rows[3], "  error: read of 8 registers from 93: exception 2 "
                                  "(illegal data address)")
        self.assertRegex(run.stdout, r"(?m)^  phase A voltage +230\.1 V")
        self.assertRegex(run.stdout, r"(?m)^  frequency +50\.00 Hz")
        self.assertRegex(run.stdout, r"(?m)^  forward active energy +-- kWh")
        self.assertIn("  checks: after a complete round\n", run.stdout)


class SmallTerminals(unittest.TestCase):
    def test_what_does_not_fit_is_named_and_no_failed_check_is_dropped(self):
        # Line voltages and apparent powers 0: three checks fail.
        server = MeterServer({1: {70: 2301, 71: 2300, 72: 2300, 79: 9999, 82: 9999}})
        self.addCleanup(server.stop)
        for rows, cols in [(15, 40), (20, 60)]:
            with self.subTest(rows=rows, cols=cols):
                _, output = on_pty(["--tcp", f"127.0.0.1:{server.port}", "--rounds", 1,
                                    "--timeout", SURE_MS], rows, cols)
                frame = round_frames(output)[-1]
                self.assertLessEqual(len(frame), rows)
                for row in frame:
                    self.assertLess(len(row), cols, row)
                text = "\n".join(frame)
                self.assertRegex(text, r"(?m)^  \+\d+ values: widen the window$")
                self.assertIn("settings: mode 1, 0 threshold entries", text, "the status whole")
                for check in ["frequency", "line voltages", "apparent power"]:
                    self.assertRegex(text, rf"(?m)^    {check}: ")
                self.assertIn("398.5 V", text, "the details whole, wrapped")
        _, output = on_pty(["--rounds", 1], 24, 80)
        self.assertNotIn("widen the window", "\n".join(round_frames(output)[-1]))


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
