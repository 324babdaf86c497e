#pragma once

#include <termios.h>

#include <csignal>
#include <string>

// Ctrl-C, SIGTERM and SIGHUP (the terminal went away). The first ends the
// run: a wait between rounds ends at once, and an exchange under way is cut
// short (its descriptor is replaced by one that reads as closed, so
// libmodbus's wait returns). A second one ends the process at once, after
// putting the terminal back. Ctrl-Z (SIGTSTP) puts the terminal back too
// before the process stops; SIGCONT in the foreground sets the tool's modes
// again and asks for a redraw.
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

// Whether the screen must be drawn again since the last call: the terminal
// changed size, or the run went on after a stop (Ctrl-Z, then fg).
bool take_resize();

// The descriptor an exchange is waiting on, from just before the exchange
// until its end (-1: none).
void arm(int fd);
void disarm();
// Whether the exchange armed last was cut short by a signal.
bool cut();

// Written to fd by the handler before it ends the process at once, and when
// the process is stopped (Ctrl-Z): what puts the terminal back (cursor
// shown, colours off). resume is written when it goes on in the foreground
// (cursor hidden). Longer texts are cut.
void set_terminal_restore(int fd, const std::string& text, const std::string& resume = "");

// The terminal modes the handler puts back on fd before it ends the process
// at once or is stopped (echo, line editing); -1 and nullptr: none. Once it
// goes on in the foreground, the modes it had before the stop are set again.
void set_modes_restore(int fd, const termios* modes);

}  // namespace pk36poll::stop_signals
