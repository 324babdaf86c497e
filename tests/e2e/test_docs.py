#!/usr/bin/python3
"""Every command line of the README's bench tool section and of --help's
examples runs as written: real serial devices and addresses are replaced by
a pymodbus meter on a pseudo-terminal or on loopback TCP; one that polls
until Ctrl-C gets one after a few seconds."""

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
README = os.path.join(ROOT, "README.md")
RUN_FOR = 3.0  # seconds before Ctrl-C for a command that polls until stopped
METERS = {s: {40: 0, 70: 2301, 71: 2299, 72: 2300, 73: 3984, 74: 3983, 75: 3984, 92: 5000}
          for s in (1, 2, 3)}


def readme_commands():
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Bench tool: pk36-poll"):text.index("## Building")]
    commands = []
    for block in re.findall(r"```sh\n(.*?)```", section, re.S):
        for line in block.splitlines():
            command = re.sub(r"\s+#.*$", "", line).strip()
            if command:
                commands.append(command)
    return commands


def help_commands():
    text = run_tool("--help").stdout
    examples = text[text.index("Examples:\n") + len("Examples:\n"):]
    # An example's own description follows after a wide gap.
    return [re.split(r"\s{3,}", line.strip())[0] for line in examples.splitlines() if line]


class DocumentedExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pty = PtyPair()
        cls.rtu = MeterServer(METERS, rtu=cls.pty.meter_end)
        cls.tcp = MeterServer(METERS)
        cls.dir = tempfile.mkdtemp(prefix="pk36-docs-")
        os.symlink(os.path.join(ROOT, "tools"), os.path.join(cls.dir, "tools"))

    @classmethod
    def tearDownClass(cls):
        cls.rtu.stop()
        cls.tcp.stop()
        cls.pty.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def as_run_here(self, command):
        tool = harness.tool()
        command = command.replace("build/native/pk36-poll", tool)
        command = re.sub(r"(^|[;|]\s*)pk36-poll\b", lambda m: m.group(1) + tool, command)
        command = command.replace("/dev/ttyUSB0", self.pty.tool_end)
        command = re.sub(r"--tcp (192\.0\.2\.10|gateway)(:\d+)?",
                         f"--tcp 127.0.0.1:{self.tcp.port}", command)
        # scripts/run.sh builds into the build directory the tool is in.
        build = os.path.dirname(tool)
        return command.replace("bash scripts/run.sh",
                               f"BUILD_DIR={build} bash {ROOT}/scripts/run.sh")

    def run_example(self, command):
        shell = subprocess.Popen(["bash", "-o", "pipefail", "-c", self.as_run_here(command)],
                                 cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            out, err = shell.communicate(timeout=RUN_FOR if "--rounds" not in command and
                                         "--help" not in command and "--replay" not in command
                                         else 120)
        except subprocess.TimeoutExpired:
            os.killpg(shell.pid, signal.SIGINT)  # our own session: the shell and the tool
            out, err = shell.communicate(timeout=harness.WAIT)
            # Ended by Ctrl-C as a person ends it: 130, as a shell expects.
            stopped = shell.returncode == 128 + signal.SIGINT
            return (0 if stopped else shell.returncode), out, err
        return shell.returncode, out, err

    def check(self, commands):
        self.assertGreater(len(commands), 5)
        for command in commands:
            with self.subTest(command=command):
                status, out, err = self.run_example(command)
                self.assertEqual(status, 0, err)
                self.assertNotRegex(err, r"pk36-poll: [\d:.]+ slave", "every round answered")
                self.assertTrue(out or err or ">" in command, "it printed something")

    def test_readme(self):
        self.check(readme_commands())

    def test_help(self):
        self.check(help_commands())


if __name__ == "__main__":
    sys.exit(harness.main(needs_pymodbus=True, needs_socat=True))
