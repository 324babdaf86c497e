#!/usr/bin/python3
"""The files pk36-poll writes by name, as a tool run as root: in a folder
others can write, a planted link, FIFO or hard link under the name of
--trace or --plugin-log is refused and left as it was; new files are 0600.
When such a file or standard output fills up (a small tmpfs where one can
be mounted, else ulimit -f), the run ends with a message naming it, exit
status 1 and the summary, and the file ends with whole lines."""

import os
import re
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import harness

NEW_FILE_MODE = 0o600
SHARED = 0o1777  # as /tmp
DISK = 16 * 1024  # bytes: the small disk, or the file size limit without one
FULL = r"(No space left on device|File too large)"
TAKEN_BACK = "(the last record, cut short, was taken back out: the file ends with whole ones)"
SUMMARY = re.compile(r"(?m)^summary slaves=1 rounds=\d+ ")


def tmpfs_mountable():
    """Whether a user namespace of our own may mount a tmpfs (unprivileged
    or as root); the mount ends with the namespace."""
    if shutil.which("unshare") is None:
        return False
    folder = tempfile.mkdtemp(prefix="pk36-files-")
    try:
        probe = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                                'mount -t tmpfs -o size=4k pk36 "$1"', "sh", folder],
                               capture_output=True, timeout=harness.WAIT, check=False)
        return probe.returncode == 0
    finally:
        os.rmdir(folder)


TMPFS = tmpfs_mountable()

# Mounts the small disk on $1, runs the rest, and copies the disk's files to
# $1/../seen before the namespace, and the disk with it, goes.
ON_SMALL_DISK = """
mount -t tmpfs -o size=$2 pk36 "$1" || exit 99
disk=$1; shift 2
"$@"; status=$?
cp "$disk"/* "$disk/../seen/" 2>/dev/null
exit $status
"""


def run_on_full_disk(args, stdout_name=None):
    """Runs the tool with DISK bytes of room for its files; args name them
    under {disk}. Returns (completed run, {name: bytes} of the files)."""
    top = tempfile.mkdtemp(prefix="pk36-files-")
    try:
        disk, seen = os.path.join(top, "disk"), os.path.join(top, "seen")
        os.mkdir(disk)
        os.mkdir(seen)
        command = [harness.tool(), *(str(a).format(disk=disk) for a in args)]
        if stdout_name:
            quoted = os.path.join(disk, stdout_name).replace("'", "'\\''")
            command = ["sh", "-c", f"exec \"$@\" > '{quoted}'", "sh", *command]
        if TMPFS:
            command = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                       ON_SMALL_DISK, "sh", disk, str(DISK), *command]
            preexec = None
        else:
            preexec = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (DISK, DISK))
            seen = disk
        run = subprocess.run(command, capture_output=True, text=True, timeout=harness.WAIT,
                             stdin=subprocess.DEVNULL, preexec_fn=preexec, check=False)
        files = {}
        for name in os.listdir(seen):
            with open(os.path.join(seen, name), "rb") as f:
                files[name] = f.read()
        return run, files
    finally:
        shutil.rmtree(top, ignore_errors=True)


class SharedFolder(unittest.TestCase):
    """A folder like /tmp, where anyone may plant a name."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pk36-files-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        os.chmod(self.dir, SHARED)
        self.victim = os.path.join(tempfile.mkdtemp(prefix="pk36-victim-"), "shadow")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.victim), ignore_errors=True)
        with open(self.victim, "w", encoding="ascii") as f:
            f.write("root's own\n")

    def test_what_others_planted_under_the_name_is_refused_and_left_as_it_was(self):
        plants = [("a link", lambda name: os.symlink(self.victim, name),
                   "it is a symbolic link"),
                  ("a FIFO", lambda name: os.mkfifo(name), "it is not a regular file"),
                  ("a hard link", lambda name: os.link(self.victim, name),
                   "it has other names (hard links)")]
        for option, what in [("--trace", "trace file"), ("--plugin-log", "plug-in log")]:
            for kind, plant, reason in plants:
                with self.subTest(option=option, planted=kind):
                    name = os.path.join(self.dir, "out.txt")
                    plant(name)
                    try:
                        run = harness.run_tool("--rounds", 1, "--quiet", f"{option}={name}")
                    finally:
                        os.unlink(name)
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stderr,
                                     f"pk36-poll: cannot open {what} {name}: {reason}, in a "
                                     "folder others can write: name a file in a folder of your "
                                     "own\n")
                    with open(self.victim, encoding="ascii") as f:
                        self.assertEqual(f.read(), "root's own\n")

    def test_new_files_are_the_callers_alone(self):
        trace, log = os.path.join(self.dir, "trace.txt"), os.path.join(self.dir, "plugin.log")
        run = harness.run_tool("--rounds", 1, "--quiet", "--simulate-faults", 1,
                               "--trace", trace, "--plugin-log", log)
        self.assertEqual(run.returncode, 5, run.stderr)
        for name in (trace, log):
            info = os.lstat(name)
            self.assertTrue(stat.S_ISREG(info.st_mode))
            self.assertEqual(stat.S_IMODE(info.st_mode), NEW_FILE_MODE, name)
            self.assertGreater(info.st_size, 0, name)


class FullDisk(unittest.TestCase):
    """Files that stop taking lines part of the way through the run."""

    def assert_ends_on_a_whole_line(self, data):
        self.assertTrue(data == b"" or data.endswith(b"\n"), data[-80:])

    def test_the_plugin_log_filling_up_ends_the_run_and_says_so(self):
        run, files = run_on_full_disk(["--rounds", 2000, "--interval", 0, "--quiet",
                                       "--simulate-faults", 0.5, "--summary",
                                       "--plugin-log", "{disk}/plugin.log"])
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertRegex(run.stderr, r"pk36-poll: cannot write to plug-in log \S+/plugin\.log: "
                                     + FULL)
        self.assertEqual(run.stderr.count("cannot write"), 1, "said once")
        self.assertRegex(run.stderr, SUMMARY)
        self.assertGreater(len(files["plugin.log"]), 0)
        self.assert_ends_on_a_whole_line(files["plugin.log"])

    def test_a_trace_file_filling_up_is_named_not_standard_output(self):
        run, files = run_on_full_disk(["--rounds", 2000, "--interval", 0, "--quiet", "--summary",
                                       "--trace={disk}/trace.txt"])
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertRegex(run.stderr, r"pk36-poll: cannot write to trace file \S+/trace\.txt: "
                                     + FULL)
        self.assertNotIn("standard output", run.stderr)
        self.assertRegex(run.stderr, SUMMARY)
        self.assert_ends_on_a_whole_line(files["trace.txt"])

    def test_csv_on_a_full_disk_keeps_whole_rows_only(self):
        run, files = run_on_full_disk(["--rounds", 2000, "--interval", 0, "--csv", "--summary"],
                                      stdout_name="out.csv")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertRegex(run.stderr, r"pk36-poll: cannot write to standard output: " + FULL)
        self.assertRegex(run.stderr, SUMMARY)
        rows = files["out.csv"].decode("utf-8")
        self.assert_ends_on_a_whole_line(files["out.csv"])
        lines = rows.splitlines()
        self.assertGreater(len(lines), 2)
        self.assertEqual({line.count(",") for line in lines}, {lines[0].count(",")})
        if len(files["out.csv"]) % 4096 != 0:  # the disk did not fill on a row's end
            self.assertIn(TAKEN_BACK, run.stderr)


if __name__ == "__main__":
    sys.exit(harness.main())
