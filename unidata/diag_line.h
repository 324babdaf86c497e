#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "unidata/decimal_text.h"

// Diagnostics are whole lines on standard output, each flushed at once so the
// host's log keeps them in order with its own output. They go through C stdio,
// not std::cout: the host's own lines share stdout's buffer that way, and the
// stream lock keeps a line from interleaving with another thread's. Only text
// is written here: numbers come formatted, by hand (DiagNumber) or by snprintf
// in the "C" locale, so a host that sets a locale does not change the bytes.
inline void diag_line(std::initializer_list<std::string_view> pieces) {
  flockfile(stdout);
  for (std::string_view piece : pieces) fwrite_unlocked(piece.data(), 1, piece.size(), stdout);
  putc_unlocked('\n', stdout);
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

// A number's decimal text, for a piece of a line. Every number printed is a
// 32-bit quantity (a code, a count, a data id, the mode).
class DiagNumber {
 public:
  explicit DiagNumber(int32_t value) : len_(put_decimal(buf_, value) - buf_) {}
  explicit DiagNumber(uint32_t value) : len_(put_decimal(buf_, value) - buf_) {}
  operator std::string_view() const {
    return std::string_view(buf_, static_cast<std::size_t>(len_));
  }

 private:
  char buf_[12];
  std::ptrdiff_t len_;
};
