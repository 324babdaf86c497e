/*
 * Turns stop and resize signals into flags that the rest of the program polls, and cuts a blocked
 * exchange short. The handler shares plain globals with the setters below, so the order in which
 * they are written matters. install comes before the first arm, since it makes the descriptor that
 * cutting relies on.
 */
#include "pk36_poll/stop_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace pk36poll::stop_signals {

namespace {

constexpr int kExitOnSecondSignal = 128;

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_armed_fd = -1;
volatile std::sig_atomic_t g_cut = 0;
// The read end of a pipe whose write end is closed: it reads as end of file.
int g_closed_fd = -1;

char g_restore[256];
volatile std::sig_atomic_t g_restore_length = 0;
volatile std::sig_atomic_t g_restore_fd = -1;
termios g_modes{};
volatile std::sig_atomic_t g_modes_fd = -1;

void on_stop(int sig) {
  if (g_stop != 0) {
    if (g_restore_fd >= 0 && g_restore_length > 0) {
      const ssize_t ignored = write(g_restore_fd, g_restore, static_cast<size_t>(g_restore_length));
      (void)ignored;
    }
    if (g_modes_fd >= 0) tcsetattr(g_modes_fd, TCSANOW, &g_modes);
    // 128 plus the signal number is the shell's convention: SIGINT, 2, gives 130. _exit skips
    // destructors and stdio flushing, which a handler must not run.
    _exit(kExitOnSecondSignal + sig);
  }
  g_stop = sig;
  const int fd = g_armed_fd;
  // dup2 keeps the descriptor's number but puts the closed pipe behind it, so code waiting on that
  // number reads end of file.
  if (fd >= 0 && g_closed_fd >= 0 && dup2(g_closed_fd, fd) >= 0) g_cut = 1;
}

void on_resize(int) { g_resized = 1; }

void handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait between rounds ends at once.
  sigaction(sig, &action, nullptr);
}

}  // namespace

void install() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    // With no writer left, a read returns end of file at once instead of blocking.
    close(ends[1]);
    g_closed_fd = ends[0];
  }
  handle(SIGINT, on_stop);
  handle(SIGTERM, on_stop);
  handle(SIGHUP, on_stop);
  handle(SIGWINCH, on_resize);
}

const volatile std::sig_atomic_t* flag() { return &g_stop; }

bool requested() { return g_stop != 0; }

int signal_number() { return g_stop; }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT:
      return "Ctrl-C (SIGINT)";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
  }
  return "a signal";
}

bool take_resize() {
  const bool resized = g_resized != 0;
  g_resized = 0;
  return resized;
}

void arm(int fd) {
  // Cleared before the descriptor is published, or a cut made by the handler in between would be
  // lost.
  g_cut = 0;
  g_armed_fd = fd;
  // A stop that came just before the exchange cuts it as well.
  if (g_stop != 0 && g_closed_fd >= 0 && dup2(g_closed_fd, fd) >= 0) g_cut = 1;
}

void disarm() { g_armed_fd = -1; }

bool cut() { return g_cut != 0; }

void set_terminal_restore(int fd, const std::string& text) {
  // While the text is being replaced the handler sees -1 and writes nothing, rather than a
  // half-copied text.
  g_restore_fd = -1;
  const std::size_t n = text.size() < sizeof(g_restore) ? text.size() : sizeof(g_restore);
  std::memcpy(g_restore, text.data(), n);
  g_restore_length = static_cast<std::sig_atomic_t>(n);
  g_restore_fd = fd;
}

void set_modes_restore(int fd, const termios* modes) {
  g_modes_fd = -1;
  if (modes == nullptr) return;
  g_modes = *modes;
  g_modes_fd = fd;
}

}  // namespace pk36poll::stop_signals
