#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simhost/line_timing.h"
#include "simhost/transport.h"

// --scan: which addresses on a line answer, for a meter whose address is
// not known. Each address is asked for the first measurement register.
namespace pk36poll {

struct ScanRange {
  int first = 1;
  int last = 247;
};

// One address asked: the reply, and when its first byte came (ms after the
// request went out; negative: none came, or not known).
struct ScanAnswer {
  simhost::Reply reply;
  double first_byte_ms = -1;
  int other_slave = 0;  // a whole frame from this slave came instead (0: none)
  // An earlier address's reply, late, seen during this ask (0: none), and
  // when it came after that address's request (negative: not known).
  int late_slave = 0;
  double late_ms = -1;
};
// Asks one address, silent when no byte came within first_byte_ms; once one
// came, the whole reply has whole_ms.
using ScanAsk = std::function<ScanAnswer(int slave, const simhost::Request& request,
                                         int first_byte_ms, int whole_ms)>;

// Each silent address costs one wait, so the wait follows from the line:
// the request's time on the wire at the baud rate, plus the time the
// meters on this line take to answer, measured as they answer. Until one
// has answered, a time generous for a meter; a time-out given is used as is.
class ScanTimeouts {
 public:
  ScanTimeouts(std::optional<int> fixed_ms, std::optional<simhost::SerialFraming> serial)
      : fixed_ms_(fixed_ms), serial_(serial) {}
  int first_byte_ms(const simhost::Request& request) const;
  int whole_ms(const simhost::Request& request) const;
  // An address answered; its first byte came after this long.
  void answered(const simhost::Request& request, double first_byte_ms);

 private:
  double wire_ms(int bytes) const;
  std::optional<int> fixed_ms_;
  std::optional<simhost::SerialFraming> serial_;
  double slowest_ms_ = -1;  // the slowest answer's turnaround so far
};

// Before any address answered: over TCP (a gateway may relay to a serial
// line), and the meter's part on a serial line.
constexpr int kTcpScanTimeoutMs = 300;
constexpr int kScanFirstTurnaroundMs = 50;
// Once answers were measured: twice the slowest and a margin, within bounds.
constexpr double kScanTurnaroundFactor = 2.0;
constexpr double kScanTurnaroundMarginMs = 10.0;
constexpr int kScanMinTurnaroundMs = 20;
// ... and at most this, unless the slowest meter seen took longer: then its
// time and the margin (a reply that still comes late is caught during the
// next address's wait, and that address asked again).
constexpr int kScanMaxTurnaroundMs = 100;
constexpr int kTcpScanMinMs = 50;

struct ScanOutput {
  std::FILE* out = stdout;
  // On a terminal: a progress line in place, and only the addresses that
  // gave something; otherwise (or asked for) one line per address.
  bool in_place = false;
  std::string setting;  // the serial setting, when several are tried ("9600 8E1")
};

struct LateAnswer {
  int slave = 0;
  double after_ms = -1;  // negative: not known
};

// Sends nothing: listens until within_ms after the last request for a late
// reply to it; the address and its time when one came.
using ScanListen = std::function<std::optional<LateAnswer>(int within_ms)>;

struct ScanResult {
  int asked = 0;
  std::vector<int> answered, refused, unusable;
  std::vector<LateAnswer> late;  // of those answered or refused: after their wait
  int silent = 0;
  bool stopped = false;
  int found() const { return static_cast<int>(answered.size() + refused.size()); }
};

// One line per address on out ("slave 3: answered (register 70 = 2301)",
// "... exception 2 (...)", "... silent (no answer within 58 ms)"), then the
// counts, naming the addresses that answered. An address whose reply comes
// during a later one's wait counts as answered, late: it is asked again with
// the whole reply's time-out, and the wait widens to its time. After the
// last address the scan listens until the whole time-out for a reply still on
// its way (without listen: the last silent one is asked again with it). Stops early when *stop
// becomes non-zero.
ScanResult scan_line(const ScanAsk& ask, ScanTimeouts& timeouts, const ScanRange& range,
                     const ScanOutput& output, const volatile std::sig_atomic_t* stop,
                     const ScanListen& listen = {});

// When nothing answered: what to try next.
std::string scan_hint(const ScanRange& range, bool serial, bool several_settings);

// "2, 17, 30-32".
std::string address_list(const std::vector<int>& addresses);

}  // namespace pk36poll
