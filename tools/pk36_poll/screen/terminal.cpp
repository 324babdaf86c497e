/*
 * Asks the locale and terminfo what the output can do, and the kernel how large it is.
 * open_terminal settles the character set first and loads the terminfo entry; screen_size falls
 * back on that entry, so open_terminal comes first.
 */
#include "pk36_poll/screen/terminal.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

// terminfo's header defines many short macros: keep it to this file.
#include <curses.h>
#include <term.h>

namespace pk36poll {

namespace {

constexpr int kRed = 1;

std::string capability(const char* name) {
  // tigetstr gives null for an absent capability and -1 cast to a pointer for a name that is no
  // string capability; both become an empty string.
  char* text = tigetstr(const_cast<char*>(name));
  if (text == nullptr || text == reinterpret_cast<char*>(-1)) return std::string();
  return text;
}

bool colour_allowed() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || no_colour[0] == '\0';
}

}  // namespace

Terminal open_terminal(int fd, bool terminal) {
  Terminal t;
  // Until this call the process runs in the "C" locale, and nl_langinfo would not report the
  // user's character set.
  std::setlocale(LC_CTYPE, "");
  t.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!terminal) return t;
  int error = 0;
  // With an error pointer given, setupterm returns on failure instead of ending the process.
  if (setupterm(nullptr, fd, &error) != OK) return t;
  t.home = capability("home");
  if (t.home.empty()) {
    const std::string move = capability("cup");
    if (!move.empty()) t.home = tiparm(move.c_str(), 0, 0);
  }
  t.clear = capability("clear");
  t.clear_line = capability("el");
  t.clear_below = capability("ed");
  t.screen = !t.home.empty() && !t.clear.empty() && !t.clear_line.empty() && !t.clear_below.empty();
  if (!t.screen) return t;
  t.hide_cursor = capability("civis");
  t.show_cursor = capability("cnorm");
  t.normal = capability("sgr0");
  const std::string foreground = capability("setaf");
  if (colour_allowed() && tigetnum(const_cast<char*>("colors")) >= 8 && !foreground.empty()) {
    t.colour = true;
    t.alert = tiparm(foreground.c_str(), kRed);
  } else {
    t.alert = capability("bold");
  }
  // An alert that cannot be switched off again would colour the rest of the screen.
  if (t.normal.empty()) t.alert.clear();
  return t;
}

bool same_terminal(int fd, int other) {
  struct stat a {};
  struct stat b {};
  return isatty(fd) == 1 && isatty(other) == 1 && fstat(fd, &a) == 0 && fstat(other, &b) == 0 &&
         a.st_rdev == b.st_rdev;
}

ScreenSize screen_size(int fd) {
  ScreenSize size;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    size.rows = ws.ws_row;
    size.cols = ws.ws_col;
    return size;
  }
  // tigetnum is negative for a missing number, which leaves 24x80 in place.
  const int rows = tigetnum(const_cast<char*>("lines"));
  const int cols = tigetnum(const_cast<char*>("cols"));
  if (rows > 0) size.rows = rows;
  if (cols > 0) size.cols = cols;
  return size;
}

}  // namespace pk36poll
