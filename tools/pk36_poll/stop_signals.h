#pragma once

#include <termios.h>

#include <csignal>
#include <string>

// Ctrl-C, SIGTERM and SIGHUP (the terminal went away). The first ends the
// run: a wait between rounds ends at once, and an exchange under way is cut
// short (its descriptor is replaced by one that reads as closed, so
// libmodbus's wait returns). A second one ends the process at once, after
// putting the terminal back.
namespace pk36poll::stop_signals {

// Installs the handlers. SIGPIPE is not among them: main() ignores it from
// the start, so that a peer that closed its socket shows as a lost line and
// a closed output as a failed write.
void install();

// Non-zero once a stop was asked for.
const volatile std::sig_atomic_t* flag();
bool requested();
// The signal that asked for the stop (0: none).
int signal_number();
// Its name as a person knows it: "Ctrl-C (SIGINT)", "SIGTERM".
const char* signal_name(int sig);

// Whether the terminal changed size since the last call.
bool take_resize();

// The descriptor an exchange is waiting on, from just before the exchange
// until its end (-1: none).
void arm(int fd);
void disarm();
// Whether the exchange armed last was cut short by a signal.
bool cut();

// Written to fd by the handler before it ends the process at once: what
// puts the terminal back (cursor shown, colours off). Longer text is cut.
void set_terminal_restore(int fd, const std::string& text);

// The terminal modes the handler puts back on fd before it ends the process
// at once (echo, line editing); -1 and nullptr: none.
void set_modes_restore(int fd, const termios* modes);

}  // namespace pk36poll::stop_signals
