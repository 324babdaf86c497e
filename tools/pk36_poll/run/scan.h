#pragma once

#include <csignal>
#include <cstdio>

#include "simhost/transport.h"

// --scan: which addresses on a line answer, for a meter whose address is
// not known. Each address is asked for the first measurement register.
namespace pk36poll {

struct ScanRange {
  int first = 1;
  int last = 247;
};

// One line per address on out ("slave 3: answered (register 70 = 2301)",
// "... exception 2 (...)", "... silent (no answer within 300 ms)"), then a
// count. Stops early when *stop becomes non-zero. Returns how many
// addresses answered, an exception included.
int scan_line(simhost::Transport& line, const ScanRange& range, std::FILE* out,
              const volatile std::sig_atomic_t* stop);

// A scan waits this long for each address over TCP unless told otherwise;
// a serial line's follows from its framing, as for any exchange.
constexpr int kTcpScanTimeoutMs = 300;

}  // namespace pk36poll
