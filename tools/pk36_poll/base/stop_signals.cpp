#include "pk36_poll/base/stop_signals.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
char g_resume[64];
volatile std::sig_atomic_t g_resume_length = 0;
volatile std::sig_atomic_t g_restore_fd = -1;
termios g_modes{};
volatile std::sig_atomic_t g_modes_fd = -1;
// The tool's own modes, as they were when Ctrl-Z stopped it.
termios g_own_modes{};
volatile std::sig_atomic_t g_own_modes_kept = 0;
volatile std::sig_atomic_t g_suspended = 0;  // stopped by Ctrl-Z, not yet back

void handle(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait between rounds ends at once.
  sigaction(sig, &action, nullptr);
}

void write_all(int fd, const char* text, std::sig_atomic_t length) {
  if (fd < 0 || length <= 0) return;
  const ssize_t ignored = write(fd, text, static_cast<size_t>(length));
  (void)ignored;
}

void put_terminal_back() {
  write_all(g_restore_fd, g_restore, g_restore_length);
  if (g_modes_fd >= 0) tcsetattr(g_modes_fd, TCSANOW, &g_modes);
}

void on_stop(int sig) {
  if (g_stop != 0) {
    put_terminal_back();
    _exit(kExitOnSecondSignal + sig);
  }
  g_stop = sig;
  const int fd = g_armed_fd;
  if (fd >= 0 && g_closed_fd >= 0 && dup2(g_closed_fd, fd) >= 0) g_cut = 1;
}

void on_resize(int) { g_resized = 1; }

// After a stop, once the process has the terminal again: the tool's modes,
// the cursor hidden, and a redraw. Going on in the background leaves the
// terminal alone (setting its modes there would stop the process again,
// SIGTTOU); a later fg comes here again.
void go_on() {
  const int fd = g_modes_fd;
  const int out = g_restore_fd;
  const int terminal = fd >= 0 ? fd : out;
  if (g_suspended == 0 || terminal < 0 || tcgetpgrp(terminal) != getpgrp()) return;
  g_suspended = 0;
  if (fd >= 0 && g_own_modes_kept != 0) tcsetattr(fd, TCSANOW, &g_own_modes);
  write_all(out, g_resume, g_resume_length);
  g_resized = 1;
}

void on_continue(int) {
  const int saved_errno = errno;
  go_on();
  errno = saved_errno;
}

// Ctrl-Z: the shell gets the terminal as it lent it, then the process
// stops as it would have without this handler.
void on_suspend(int) {
  const int saved_errno = errno;
  const int fd = g_modes_fd;
  g_own_modes_kept = fd >= 0 && tcgetattr(fd, &g_own_modes) == 0 ? 1 : 0;
  g_suspended = 1;
  put_terminal_back();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  raise(SIGTSTP);
  // Here after SIGCONT, or at once where the kernel does not stop the
  // process (a group with no shell to resume it): then go on as after fg.
  go_on();
  handle(SIGTSTP, on_suspend);
  errno = saved_errno;
}

}  // namespace

void install() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) == 0) {
    close(ends[1]);
    g_closed_fd = ends[0];
  }
  handle(SIGINT, on_stop);
  handle(SIGTERM, on_stop);
  handle(SIGHUP, on_stop);
  handle(SIGWINCH, on_resize);
  handle(SIGTSTP, on_suspend);
  handle(SIGCONT, on_continue);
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
  g_cut = 0;
  g_armed_fd = fd;
  // A stop that came just before the exchange cuts it as well.
  if (g_stop != 0 && g_closed_fd >= 0 && dup2(g_closed_fd, fd) >= 0) g_cut = 1;
}

void disarm() { g_armed_fd = -1; }

bool cut() { return g_cut != 0; }

void set_terminal_restore(int fd, const std::string& text, const std::string& resume) {
  g_restore_fd = -1;
  const std::size_t n = text.size() < sizeof(g_restore) ? text.size() : sizeof(g_restore);
  std::memcpy(g_restore, text.data(), n);
  g_restore_length = static_cast<std::sig_atomic_t>(n);
  const std::size_t m = resume.size() < sizeof(g_resume) ? resume.size() : sizeof(g_resume);
  std::memcpy(g_resume, resume.data(), m);
  g_resume_length = static_cast<std::sig_atomic_t>(m);
  g_restore_fd = fd;
}

void set_modes_restore(int fd, const termios* modes) {
  g_modes_fd = -1;
  if (modes == nullptr) return;
  g_modes = *modes;
  g_modes_fd = fd;
}

}  // namespace pk36poll::stop_signals
