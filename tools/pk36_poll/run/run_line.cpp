#include "pk36_poll/run/run_line.h"

#include <string>

#include "pk36_poll/line/modbus_line.h"
#include "pk36_poll/line/plain_line.h"
#include "simhost/line_timing.h"
#include "simhost/pk36_meter/sim_line.h"

namespace pk36poll {

using simhost::Reply;
using simhost::Request;

namespace {

class NoLine : public simhost::Transport {
 public:
  Reply exchange(int, const Request&) override { return Reply::failure("no line in a replay"); }
  std::string name() const override { return "replay"; }
};

}  // namespace

std::unique_ptr<Line> open_line(const Options& o) {
  std::unique_ptr<Line> line;
  switch (o.line) {
    case LineKind::kRtu:
      line = ModbusLine::open_rtu(o.rtu_device, o.framing, o.timeout_ms, o.port);
      break;
    case LineKind::kTcp:
      line = ModbusLine::open_tcp(o.tcp_host, o.tcp_port, o.timeout_ms);
      break;
    case LineKind::kSimulate:
      break;
  }
  if (line) {
    line->set_retries(o.retries);
    return line;
  }
  // The simulated line stands for a serial one with the same framing.
  return std::make_unique<PlainLine>(std::make_unique<simhost::SimulatedLine>(
      o.slaves, o.fault_rate, o.seed, simhost::TimeoutPolicy{o.timeout_ms, o.framing}));
}

std::unique_ptr<Line> replay_line() {
  return std::make_unique<PlainLine>(std::make_unique<NoLine>());
}

}  // namespace pk36poll
