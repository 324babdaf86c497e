#pragma once

#include <cstdio>
#include <string>

// Diagnostics are whole lines on standard output, each flushed at once so the
// host's log keeps them in order with its own output. The stream lock keeps a
// line from interleaving with another thread's.
inline void diag_line(const char* text, std::size_t len) {
  flockfile(stdout);
  fwrite_unlocked(text, 1, len, stdout);
  putc_unlocked('\n', stdout);
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

inline void diag_line(const std::string& text) { diag_line(text.data(), text.size()); }

template <std::size_t N>
inline void diag_literal(const char (&text)[N]) {
  diag_line(text, N - 1);
}
