#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pk36_poll/line/line_capture.h"
#include "pk36_poll/line/line_watch.h"
#include "simhost/transport.h"

// A line as a run of the tool uses it: its exchanges, and besides them what
// the port saw of the last one, the replies that came after their time, the
// reads sent again and what an exchange watches while it waits. The real
// line (modbus_line.h) has all of it; a line that only exchanges
// (plain_line.h: the simulated one, a replay's) has none of it to show.
namespace pk36poll {

class Line : public simhost::Transport {
 public:
  // A reply from the slave asked before, after its exchange had failed,
  // seen during the last exchange: before its request went out, or among
  // the bytes of its reply. after_ms: from that slave's request; waiting:
  // the bytes were there before the line was looked at, so after_ms is when
  // they were found, not when they came.
  struct LateReply {
    int slave = 0;
    double after_ms = 0;
    bool waiting = false;
  };

  // An exchange that counts as silent when no byte came within first_byte_ms
  // of the request; once one came, the whole reply has whole_ms.
  virtual simhost::Reply exchange_within(int slave, const simhost::Request& request,
                                         int first_byte_ms, int whole_ms) = 0;
  // The bytes of the last exchange, as the port saw them, and what they
  // were found to be; nullptr when the line keeps none.
  virtual const Capture* last_capture() const = 0;
  virtual const Verdict* last_verdict() const = 0;
  // A late reply seen during the last exchange.
  virtual std::optional<LateReply> last_late() const = 0;
  // Whether the line hears a reply after its time: listen_for_late can
  // find one.
  virtual bool hears_late() const = 0;
  // Sends nothing: listens until within_ms after the last request for its
  // reply, when that request got none; the reply found is a late one.
  virtual std::optional<LateReply> listen_for_late(int within_ms) = 0;
  // How many times a failed read goes out again before it fails (not a
  // write: its outcome is unknown).
  virtual void set_retries(int retries) = 0;
  // Told of each attempt that failed and goes out again, as it failed
  // (the trace shows it); ms: its time.
  using RetryObserver = std::function<void(int slave, const simhost::Request& request,
                                           const simhost::Reply& reply, double ms)>;
  virtual void set_retry_observer(RetryObserver observer) = 0;
  // Watched while an exchange waits (nullptr: nothing).
  virtual void set_watch(LineWatch* watch) = 0;
};

// "slave 1 answered after 412 ms: set --timeout 500 or more".
std::string late_reply_text(const Line::LateReply& late, bool tcp);
// The --timeout that a reply after after_ms fits in, with a margin.
int timeout_for_ms(double after_ms);

}  // namespace pk36poll
