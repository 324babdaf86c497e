#!/usr/bin/python3
"""The board's pk36-poll on a terminal: it redraws in place from the board's
own terminfo (the build machine keeps none where the board's ncurses looks),
and draws plain frames, without a single escape code, for a terminal the
board has no description of, or no terminal name at all."""

import unittest

from test_terminal import HOME, on_pty

ROUNDS = 2
TITLE = "pk36-poll \u00b7 simulated meter".encode()


class BoardTerminfo(unittest.TestCase):
    def test_redraws_where_the_board_describes_the_terminal(self):
        for term in ["xterm-256color", "xterm", "vt100", "linux", "screen", "tmux"]:
            with self.subTest(term=term):
                status, output = on_pty(["--rounds", ROUNDS, "--interval", 0], env={"TERM": term})
                self.assertEqual(status, 0, output[-300:])
                # The first frame, drawn before any exchange, and one a round.
                self.assertEqual(output.count(HOME), ROUNDS + 1, "each frame drawn from the top")

    def test_plain_frames_without_a_description(self):
        # A field laptop's terminal that the board's small database lacks, and none.
        for term in ["rxvt-unicode-256color", ""]:
            with self.subTest(term=term):
                status, output = on_pty(["--rounds", ROUNDS, "--interval", 0], env={"TERM": term})
                self.assertEqual(status, 0, output[-300:])
                self.assertNotIn(b"\x1b", output)
                self.assertEqual(output.count(TITLE), ROUNDS)


if __name__ == "__main__":
    unittest.main()
