#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pk36_poll/line/line.h"
#include "pk36_poll/line/line_capture.h"
#include "pk36_poll/line/line_watch.h"
#include "pk36_poll/line/serial_lock.h"
#include "pk36_poll/line/serial_port.h"
#include "simhost/line_timing.h"
#include "simhost/transport.h"

typedef struct _modbus modbus_t;

// A real Modbus line through libmodbus: RTU on a serial device or TCP to a
// meter or gateway. A line whose connection drops (a TCP peer that closed,
// a serial adapter that went away) is reopened at the next exchange; a read
// that found it dropped is tried once more on the reopened line. After a
// time-out over TCP the connection is renewed before the next exchange, so
// that a late reply cannot pass for the next request's.
//
// libmodbus opens, sets up and sends; the replies are read here, straight
// from its descriptor, so that every byte that arrived is kept with its
// time (the trace shows them and names what they are), and so that the wait
// can watch the keys as well.
namespace pk36poll {

class ModbusLine : public Line {
 public:
  // Each throws std::runtime_error with a line a person can act on when the
  // line cannot be opened. Without a time-out, a serial line's follows from
  // the framing and each exchange's size; TCP's is kTcpTimeoutMs.
  // A serial port is locked first (DeviceBusy when another process has it),
  // then set up as port asks, again whenever it is reopened.
  static std::unique_ptr<ModbusLine> open_rtu(const std::string& device,
                                              const simhost::SerialFraming& framing,
                                              std::optional<int> timeout_ms,
                                              const SerialPortOptions& port = {});
  static std::unique_ptr<ModbusLine> open_tcp(const std::string& host, const std::string& port,
                                              std::optional<int> timeout_ms);
  ~ModbusLine() override;
  ModbusLine(const ModbusLine&) = delete;
  ModbusLine& operator=(const ModbusLine&) = delete;

  simhost::Reply exchange(int slave, const simhost::Request& request) override;
  simhost::Reply exchange_within(int slave, const simhost::Request& request, int first_byte_ms,
                                 int whole_ms) override;
  const Capture* last_capture() const override { return &capture_; }
  const Verdict* last_verdict() const override { return &verdict_; }
  std::optional<LateReply> last_late() const override { return late_; }
  bool hears_late() const override { return true; }
  std::optional<LateReply> listen_for_late(int within_ms) override;
  void set_retries(int retries) override { retries_ = retries; }
  void set_retry_observer(RetryObserver observer) override { on_retry_ = std::move(observer); }
  void set_watch(LineWatch* watch) override { watch_ = watch; }
  std::string name() const override { return name_; }
  bool serial() const override { return !tcp_; }

 private:
  ModbusLine(modbus_t* ctx, std::string name, simhost::TimeoutPolicy timeouts);

  bool reopen(std::string& error);
  struct Waits {
    int first_byte_ms;
    int whole_ms;
    // Past the time-out, how long to listen on for a reply that comes late,
    // to name it (0: not at all).
    int late_ms = 0;
  };
  simhost::Reply run(int slave, const simhost::Request& request, Waits waits);
  simhost::Reply attempt(int slave, const simhost::Request& request, Waits waits);
  simhost::Reply attempt_armed(int slave, const simhost::Request& request, Waits waits);
  // Waits until the line has been silent for a frame's gap (RTU) and
  // nothing is waiting; what came meanwhile is kept in the capture's stale.
  // False, with why, when it never fell silent within within_ms or sent too
  // much; err: the line failed.
  bool settle(int within_ms, int& err, std::string& why);
  // sent_at: when the write began (monotonic ms), which the waits and the
  // response time count from.
  bool send(int slave, const simhost::Request& request, double& sent_at, int& err);
  // What waited before the request, judged as the reply to the one before.
  void judge_waiting();
  // A frame among this exchange's bytes from a slave whose request got no
  // reply: that slave, late.
  void note_late_frame(const Expected& expected, double sent_at);
  void unanswered(int slave, double sent_at);
  void answered();
  simhost::Reply reply_of(const simhost::Request& request, const Expected& expected, Waits waits);
  // Reads until the reply is whole, the waits are over or the watch says
  // stop (false); err: why the line failed (0: it did not).
  // start: when the request went out, which the waits count from.
  bool receive(const Expected& expected, Waits waits, double start, int& err);
  // After a time-out: listens on for the reply; a late one is named.
  std::optional<simhost::Reply> listen_late(const Expected& expected, Waits waits, double sent_at);
  simhost::Reply failure(int err);

  modbus_t* ctx_;
  std::unique_ptr<SerialLock> lock_;  // a serial line's
  std::string device_;                // a serial line's
  SerialPortOptions port_;
  std::optional<Rs485Settings> rs485_found_;  // put back at the end
  std::string name_;
  simhost::TimeoutPolicy timeouts_;
  bool open_ = true;
  bool tcp_ = false;
  // A TCP exchange timed out: its reply may still come, and would pass for
  // the next one's. The next exchange goes out on a fresh connection.
  bool renew_ = false;
  uint16_t transaction_ = 0;  // TCP's last
  Capture capture_;
  Verdict verdict_;
  LineWatch* watch_ = nullptr;
  // When a byte last came or the last request went out (monotonic ms): the
  // silence before the next request counts from there.
  double last_activity_ms_ = 0;
  // The last request that went out, for a reply that comes after its time.
  struct Asked {
    Expected expected;
    std::vector<uint8_t> sent;
    double sent_at_ms = 0;
    bool failed = false;
  };
  std::optional<Asked> previous_;
  std::vector<double> stale_at_;  // each waiting byte's arrival (monotonic ms)
  bool stale_was_waiting_ = false;
  std::optional<LateReply> late_;
  std::map<int, double> unanswered_;  // slave: when its request went out
  int retries_ = 0;
  RetryObserver on_retry_;
  std::optional<simhost::SerialFraming> framing_;  // a serial line's
};

}  // namespace pk36poll
