#!/usr/bin/python3
"""Every command line of the bench tool's manual (docs/pk36-poll.md) and of
--help's examples runs as written: real serial devices and addresses are replaced by
a pymodbus meter on a pseudo-terminal or on loopback TCP; one that polls
until Ctrl-C gets one once every slave it polls has shown a round.
scripts/run.sh runs the pk36-poll under test: it builds nothing."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import MeterServer, PtyPair, run_tool

ROOT = os.path.dirname(os.path.dirname(harness.HERE))
MANUAL = os.path.join(ROOT, "docs", "pk36-poll.md")
# A bound on a command's run, only reached when it hangs.
RUN_BOUND = 240.0
METERS = {s: {40: 0, 70: 2301, 71: 2299, 72: 2300, 73: 3984, 74: 3983, 75: 3984, 92: 5000}
          for s in (1, 2, 3)}


def manual_commands():
    with open(MANUAL, encoding="utf-8") as f:
        text = f.read()
    commands = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        for line in block.splitlines():
            command = re.sub(r"\s+#.*$", "", line).strip()
            if command:
                commands.append(command)
    return commands


def interrupt(shell):
    """Ctrl-C for our own session: the shell and the tool."""
    try:
        os.killpg(shell.pid, signal.SIGINT)
    except ProcessLookupError:  # it ended by itself meanwhile
        pass


def polls_until_stopped(command):
    return not any(option in command
                   for option in ("--rounds", "--help", "--replay", "--write", "--read"))


def polled_slaves(command):
    match = re.search(r"--slave ([\d,]+)", command)
    return match.group(1).split(",") if match else ["1"]


def help_commands():
    text = run_tool("--help").stdout
    examples = text[text.index("Examples:\n") + len("Examples:\n"):]
    # An example's own description follows after a wide gap.
    return [re.split(r"\s{3,}", line.strip())[0] for line in examples.splitlines() if line]


class DocumentedExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tcp = MeterServer(METERS)
        cls.dir = tempfile.mkdtemp(prefix="pk36-docs-")
        os.symlink(os.path.join(ROOT, "tools"), os.path.join(cls.dir, "tools"))

    @classmethod
    def tearDownClass(cls):
        cls.tcp.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def serial_line(self):
        """A line of its own for one command: a command stopped by Ctrl-C
        leaves the meter's reply to its last request on its line, which the
        next command would read first."""
        pty = PtyPair()
        self.line_parts.append(pty)
        self.line_parts.append(MeterServer(METERS, rtu=pty.meter_end))
        return pty.tool_end

    def as_run_here(self, command):
        tool = harness.tool()
        command = command.replace("build/native/pk36-poll", tool)
        command = re.sub(r"(^|[;|]\s*)pk36-poll\b", lambda m: m.group(1) + tool, command)
        if "/dev/ttyUSB0" in command:
            command = command.replace("/dev/ttyUSB0", self.serial_line())
        command = re.sub(r"--tcp (192\.0\.2\.10|gateway)(:\d+)?",
                         f"--tcp 127.0.0.1:{self.tcp.port}", command)
        # The stand-in meters answer slower than a meter when the machine is
        # busy: a round is given a time-out no busy machine reaches (a scan
        # keeps its own, short one: its silent addresses are expected).
        if re.search(r"--(rtu|tcp) ", command) and not re.search(r"--(timeout|scan)\b", command):
            command = re.sub(r"(--(rtu|tcp) \S+)", r"\1 --timeout 10000", command, count=1)
        # scripts/run.sh runs the tool under test instead of building one, so
        # the build under test is never rebuilt while other tests use it.
        return command.replace("bash scripts/run.sh",
                               f"PK36_POLL={tool} bash {ROOT}/scripts/run.sh")

    def run_example(self, command):
        self.line_parts = []
        try:
            return self.run_as_here(command)
        finally:
            for part in reversed(self.line_parts):
                part.stop()

    def run_as_here(self, command):
        shell = subprocess.Popen(["bash", "-o", "pipefail", "-c", self.as_run_here(command)],
                                 cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        out, err = harness.LineReader(shell.stdout), harness.LineReader(shell.stderr)
        try:
            if polls_until_stopped(command):
                # Ctrl-C once every slave has shown a round, however long that takes.
                for slave in polled_slaves(command):
                    out.wait_for(rf"\bslave {slave}\b", timeout=RUN_BOUND)
                interrupt(shell)
            shell.wait(timeout=RUN_BOUND)
        finally:
            if shell.poll() is None:
                os.killpg(shell.pid, signal.SIGKILL)
                shell.wait()
        code = shell.returncode
        if polls_until_stopped(command) and code == 128 + signal.SIGINT:
            code = 0  # ended by Ctrl-C as a person ends it: 130, as a shell expects
        return code, "".join(out.seen + out.rest()), "".join(err.rest())

    def check(self, commands):
        self.assertGreater(len(commands), 5)
        for command in commands:
            with self.subTest(command=command):
                status, out, err = self.run_example(command)
                self.assertEqual(status, 0, err)
                self.assertNotRegex(err, r"pk36-poll: [\d:.]+ slave", "every round answered")
                self.assertTrue(out or err or ">" in command, "it printed something")

    def test_manual(self):
        self.check(manual_commands())

    def test_help(self):
        self.check(help_commands())


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True, needs_socat=True))
