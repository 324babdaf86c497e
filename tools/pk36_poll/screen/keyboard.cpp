#include "pk36_poll/screen/keyboard.h"

#include <termios.h>
#include <unistd.h>

#include "pk36_poll/base/stop_signals.h"

namespace pk36poll {

namespace {
termios g_saved{};
constexpr std::size_t kMostKeysHeld = 16;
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

char Keyboard::take() {
  if (!active_) return 0;
  char key = 0;
  if (!held_.empty()) {
    key = held_.front();
    held_.erase(0, 1);
  } else if (read(fd_, &key, 1) != 1) {
    return 0;
  }
  if (is_quit_key(key)) quit_ = true;
  return key;
}

bool Keyboard::stop_now() {
  char keys[16];
  const ssize_t n = active_ ? read(fd_, keys, sizeof(keys)) : 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (is_quit_key(keys[i])) quit_ = true;
    // A held-down key during a long wait: the first few are enough.
    if (held_.size() < kMostKeysHeld) held_ += keys[i];
  }
  return quit_;
}

bool is_quit_key(char key) { return key == 'q' || key == 'Q'; }

}  // namespace pk36poll
