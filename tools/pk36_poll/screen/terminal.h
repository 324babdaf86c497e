#pragma once

#include <string>

// What the table may do on the tool's standard output, from terminfo: redraw
// in place (a terminal that can home the cursor and clear), colour (unless
// NO_COLOR is set), and whether the locale's characters are UTF-8.
namespace pk36poll {

struct Terminal {
  bool screen = false;  // redraw in place; false: plain frames, no escape codes
  bool colour = false;
  bool utf8 = false;
  std::string home;         // cursor to the top left
  std::string clear;        // clear the whole screen, cursor home
  std::string clear_line;   // to the end of the line
  std::string clear_below;  // to the end of the screen
  std::string hide_cursor;
  std::string show_cursor;
  std::string alert;   // a failed check: red (bold where there is no colour)
  std::string normal;  // attributes off
};

// fd is the tool's own standard output; terminal tells whether it is one.
Terminal open_terminal(int fd, bool terminal);

// Whether both descriptors are one terminal (standard error where the
// table is drawn).
bool same_terminal(int fd, int other);

struct ScreenSize {
  int rows = 24;
  int cols = 80;
};

// The size now (it follows SIGWINCH), else terminfo's, else 24x80.
ScreenSize screen_size(int fd);

}  // namespace pk36poll
