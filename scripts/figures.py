#!/usr/bin/env python3
"""Keeps the figures in a Markdown document the same as the files they come from.

  scripts/figures.py refresh [DOCUMENT]   write each file's figures into the document
  scripts/figures.py check [DOCUMENT]     exit 1 if the document differs from its files
  scripts/figures.py stamp SCRIPT         the line that heads a file of figures SCRIPT measured

DOCUMENT defaults to BENCHMARKS.md. A block of it between the lines

  <!-- begin FILE -->
  <!-- end FILE -->

holds FILE (a path from the repository's top) as it is: a Markdown file
verbatim, a tab-separated file (.tsv) as a Markdown table. The files are
written by the scripts that measure (scripts/bench.sh, scripts/bench-board.sh)
or kept as data that a test reads (tests/faults/expected_counts.tsv), so a
figure is changed there and never in the document.
"""

import re
import subprocess
import sys
from datetime import datetime, timezone
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
BLOCK = re.compile(r"^<!-- begin (\S+) -->\n(.*?)^<!-- end \1 -->$", re.M | re.S)
NUMBER = re.compile(r"^[0-9][0-9,.]*$")
# What the measuring scripts write: a change here is not a change to what they measure.
OUTPUTS = ("bench/results", "BENCHMARKS.md")


def git(*args):
    return subprocess.run(["git", "-C", str(TOP), *args], capture_output=True, text=True,
                          check=False).stdout.strip()


def stamp(script):
    """Which source the figures are of and when they were measured."""
    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    excluded = [f":(exclude){path}" for path in OUTPUTS]
    changed = git("status", "--porcelain", "--", ".", *excluded)
    source = f"commit {commit}" + (", with changes not committed" if changed else "")
    when = datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return f"Measured by `{script}` at {source}, in a run begun {when}."


def table_of(tsv):
    """A tab-separated file as a Markdown table: its first line is the
    header; a column whose cells are all numbers is aligned right."""
    rows = [line.split("\t") for line in tsv.splitlines() if line.strip()]
    if not rows:
        raise ValueError("no header")
    header, body = rows[0], rows[1:]
    for n, row in enumerate(body, 2):
        if len(row) != len(header):
            raise ValueError(f"line {n} has {len(row)} cells, the header {len(header)}")
    right = [bool(body) and all(NUMBER.match(row[i]) for row in body) for i in range(len(header))]
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---:" if r else "---" for r in right) + "|"]
    lines += ["| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |" for row in body]
    return "\n".join(lines) + "\n"


def content_of(name):
    path = TOP / name
    text = path.read_text(encoding="utf-8")
    if path.suffix == ".tsv":
        return table_of(text)
    return text if text.endswith("\n") else text + "\n"


def refreshed(document, missing_ok=False):
    def fill(match):
        name = match.group(1)
        if missing_ok and not (TOP / name).exists():
            # Not measured yet here (its script has not run): left as it was.
            print(f"figures.py: no {name} yet; its block is left as it was", file=sys.stderr)
            return match.group(0)
        return f"<!-- begin {name} -->\n{content_of(name)}<!-- end {name} -->"
    return BLOCK.sub(fill, document)


def main(argv):
    if len(argv) == 3 and argv[1] == "stamp":
        print(stamp(argv[2]))
        return 0
    if len(argv) not in (2, 3) or argv[1] not in ("refresh", "check"):
        print("\n".join(__doc__.strip().splitlines()[2:5]), file=sys.stderr)
        return 2
    path = Path(argv[2]) if len(argv) == 3 else TOP / "BENCHMARKS.md"
    document = path.read_text(encoding="utf-8")
    try:
        new = refreshed(document, missing_ok=argv[1] == "refresh")
    except (OSError, ValueError) as error:
        print(f"figures.py: {path}: {error}", file=sys.stderr)
        return 1
    if argv[1] == "refresh":
        if new != document:
            path.write_text(new, encoding="utf-8")
        return 0
    if new == document:
        return 0
    stale = [m.group(1) for m in BLOCK.finditer(document)
             if m.group(2) != content_of(m.group(1))]
    for name in stale:
        print(f"figures.py: {path}: the block of {name} differs from the file "
              f"(scripts/figures.py refresh writes it)", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
