#!/usr/bin/python3
"""check_layers.py on small trees, each with one include that it must find,
or let pass."""

import os
import tempfile
import unittest

import check_layers

# Every layer and room holds a header; the screen and the outputs include the
# round report from the room below them, as the tool does.
TREE = {
    "host/host_api.h": "",
    "host/provider.h": '#include "host_api.h"\n',
    "unidata/holder.h": '#include "host/provider.h"\n',
    "pk36/pk36.h": '#include "unidata/holder.h"\n',
    "plugin/provider.cpp": '#include "pk36/pk36.h"\n',
    "simhost/loader.h": '#include "pk36/pk36.h"\n',
    "tools/pk36_poll/base/text.h": "",
    "tools/pk36_poll/readings/values.h": '#include "pk36_poll/base/text.h"\n',
    "tools/pk36_poll/rounds/report.h": '#include "pk36_poll/readings/values.h"\n',
    "tools/pk36_poll/outputs/stream.h": '#include "pk36_poll/rounds/report.h"\n',
    "tools/pk36_poll/line/modbus.h": "",
    "tools/pk36_poll/screen/dashboard.h": '#include "pk36_poll/rounds/report.h"\n',
    "tools/pk36_poll/run/poll_loop.h": '#include "pk36_poll/rounds/report.h"\n',
    "tools/pk36_poll/run/options.h": "",
}

CASES = [  # the file added, its include, what the check says (None: nothing)
    ("tools/pk36_poll/readings/x.cpp", '"pk36_poll/screen/dashboard.h"',
     "room readings reaches up to tools/pk36_poll/screen/dashboard.h"),
    ("tools/pk36_poll/readings/x.cpp", '"tools/pk36_poll/screen/dashboard.h"',
     "room readings reaches up"),
    ("tools/pk36_poll/readings/x.cpp", "<pk36_poll/screen/dashboard.h>", "room readings reaches up"),
    ("tools/pk36_poll/base/x.h", '"../readings/values.h"', "room base reaches up"),
    ("tools/pk36_poll/screen/x.cpp", '"pk36_poll/run/options.h"', "room screen reaches up"),
    ("tools/pk36_poll/line/x.cpp", '"pk36_poll/run/poll_loop.h"', "room line reaches up"),
    ("tools/pk36_poll/outputs/x.cpp", '"pk36_poll/run/poll_loop.h"', "room outputs reaches up"),
    ("tools/pk36_poll/rounds/x.cpp", '"pk36_poll/outputs/stream.h"', "room rounds reaches up"),
    ("tools/pk36_poll/outputs/x.cpp", '"pk36_poll/rounds/report.h"', None),
    ("tools/pk36_poll/run/x.cpp", '"pk36_poll/screen/dashboard.h"', None),
    ("tools/pk36_poll/readings/x.cpp", '"pk36/pk36.h"', None),
    ("host/x.h", '"pk36/pk36.h"', "host/ reaches up to pk36/pk36.h"),
    ("unidata/x.h", '"pk36/pk36.h"', "unidata/ reaches up"),
    ("pk36/x.cpp", '"plugin/provider.cpp"', "pk36/ reaches up"),
    ("pk36/x.cpp", '"simhost/loader.h"', "which is not the plug-in's"),
    ("plugin/x.cpp", '"pk36/pk36.h"', None),
    ("simhost/x.cpp", '"pk36_poll/base/text.h"', "simhost/ never includes tools/"),
    ("simhost/x.cpp", '"host/provider.h"', None),
    ("pk36/x.cpp", '"pk36/missing.h"', 'includes "pk36/missing.h", found in no include root'),
    ("pk36/x.cpp", "<json/value.h>", None),
]


def make_tree(root, extra_path, include):
    files = dict(TREE)
    files[extra_path] = f"#pragma once\n  #  include {include}\n"
    for path, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)


class IncludeOrder(unittest.TestCase):
    def test_each_include(self):
        for path, include, expected in CASES:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as root:
                make_tree(root, path, include)
                found = check_layers.breaches(root)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(expected, found[0])

if __name__ == "__main__":
    unittest.main()
