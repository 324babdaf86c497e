#!/usr/bin/python3
"""The layers' order, read from every #include of the sources: no layer
includes one above it.

  python3 tests/check_layers.py ROOT    # the project's root; status 1 on a breach

Each file is placed by its path. An include is looked up as the compiler
would: beside the including file, then under each include root. An include
of the project that is found nowhere is a breach too, so that a misspelt or
new include root cannot slip past the check."""

import os
import re
import sys

# The plug-in, from the bottom up: the host's declarations, the record
# holder, the meter driver, the exported entry point that makes the driver.
PLUGIN_LAYERS = ["host", "unidata", "pk36", "plugin"]

# pk36-poll's rooms (tools/pk36_poll/<room>), from the bottom up.
TOOL = "tools/pk36_poll"
ROOMS = ["base", "readings", "rounds", "outputs", "line", "screen", "run"]

# What the stand-in host never includes: it serves the tool, not the reverse.
SIMHOST = "simhost"
SIMHOST_NEVER = ["tools"]

# Where quoted includes are looked up after the including file's folder: the
# repository's root (host/, pk36/, ...), the tool's root (pk36_poll/...), the
# fuzzers' and the suite's own roots (support/...).
INCLUDE_ROOTS = [".", "tools", "fuzz", "tests"]
SOURCE = re.compile(r"\.(h|hpp|cpp|cc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def rank(path):
    """(kind, position) of a file in the layers, or None when unranked."""
    parts = path.split("/")
    if parts[0] in PLUGIN_LAYERS:
        return ("plugin", PLUGIN_LAYERS.index(parts[0]))
    if path.startswith(TOOL + "/") and len(parts) > 3 and parts[2] in ROOMS:
        return ("room", ROOMS.index(parts[2]))
    return None


def resolve(root, including, name, quoted):
    """The included file's path from the root, or None when it is not ours."""
    folders = [os.path.dirname(including)] if quoted else []
    for folder in folders + INCLUDE_ROOTS:
        path = os.path.normpath(os.path.join(folder, name))
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path
    return None


def room_of(path):
    return path.split("/")[2]


def breach(including, included):
    """Why including may not include included, or None."""
    if including.startswith(SIMHOST + "/"):
        top = included.split("/")[0]
        return f"{SIMHOST}/ never includes {top}/" if top in SIMHOST_NEVER else None
    low, high = rank(including), rank(included)
    if low is None:
        return None
    if low[0] == "plugin":
        if high is None or high[0] != "plugin":
            return f"the plug-in includes {included}, which is not the plug-in's"
        up = high[1] > low[1]
        return f"{including.split('/')[0]}/ reaches up to {included}" if up else None
    if high is None or high[0] != "room" or high[1] <= low[1]:
        return None
    return f"room {room_of(including)} reaches up to {included}"


def checked(path):
    top = path.split("/")[0]
    ours = top in PLUGIN_LAYERS or top == SIMHOST or path.startswith(TOOL + "/")
    return ours and SOURCE.search(path) is not None


def sources(root):
    for top in PLUGIN_LAYERS + [SIMHOST, TOOL]:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                path = os.path.relpath(os.path.join(folder, name), root)
                if checked(path):
                    yield path


def breaches(root):
    """Every breach under root, as lines."""
    found = []
    for path in sources(root):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            text = f.read()
        for quote, name in INCLUDE.findall(text):
            included = resolve(root, path, name, quote == '"')
            if included is None:
                if quote == '"':
                    found.append(f'{path}: includes "{name}", found in no include root')
                continue
            why = breach(path, included)
            if why:
                found.append(f"{path}: {why}")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = breaches(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print(f"FAIL: {len(found)} include(s) against the layers' order", file=sys.stderr)
        return 1
    print("the layers' order holds: " + " < ".join(PLUGIN_LAYERS) + "; " +
          " < ".join(ROOMS) + f"; {SIMHOST}/ includes no " + ", ".join(SIMHOST_NEVER))
    return 0


if __name__ == "__main__":
    sys.exit(main())
