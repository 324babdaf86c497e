#include "pk36_poll/screen/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include "pk36_poll/base/stop_signals.h"

namespace pk36poll {

namespace {
termios g_saved{};
}  // namespace

Keyboard::Keyboard(int fd) : fd_(fd) {
  // In the background (pk36-poll &) changing the terminal's modes would stop
  // the process (SIGTTOU): there the keys are left alone.
  if (isatty(fd) != 1 || tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &g_saved) != 0) return;
  termios raw = g_saved;
  // No echo, a key at a time; Ctrl-C still sends its signal.
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
  active_ = true;
  stop_signals::set_modes_restore(fd, &g_saved);
}

Keyboard::~Keyboard() {
  if (!active_) return;
  stop_signals::set_modes_restore(-1, nullptr);
  tcsetattr(fd_, TCSANOW, &g_saved);
}

char Keyboard::take() const {
  if (!active_) return 0;
  char key = 0;
  return read(fd_, &key, 1) == 1 ? key : 0;
}

}  // namespace pk36poll
