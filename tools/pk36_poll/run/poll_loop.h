#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "simhost/device_host.h"
#include "simhost/register_read.h"

// The host's schedule: round after round, every device on the line in turn.
namespace pk36poll {

// A round that handed a record to the host, as the reports are told of it.
struct CompletedRound {
  std::string snapshot;   // the device's text of code 801 after the round
  bool repeated = false;  // the same text as this device's last round
  std::string recorded;   // of a replayed record: its own time (empty when polling)
  std::string recorded_stamp;  // the same as the tool stamps its times (empty when polling)
};

// A round that did not.
struct FailedRound {
  std::string error;                         // why
  bool no_answer = false;                    // the meter did not answer, rather than refused
  std::vector<simhost::RegisterRead> reads;  // what the round did read before it failed
};

// What becomes of each round; the output modes implement it.
class RoundReport {
 public:
  virtual ~RoundReport() = default;
  virtual void round_completed(const simhost::DeviceHost& host, const CompletedRound& round) = 0;
  virtual void round_failed(const simhost::DeviceHost& host, const FailedRound& round) = 0;
  // A round of this device is about to start.
  virtual void round_started(simhost::DeviceHost&) {}
  // Every device has had its round.
  virtual void sweep_done() {}
  // The terminal changed size while waiting for the next round.
  virtual void redraw() {}
  // Keys: polling paused or resumed; the next slave to be shown.
  virtual void paused(bool) {}
  virtual void next_slave() {}
};

class Keyboard;

struct PollPlan {
  std::optional<long> rounds;  // unset: until stopped
  double interval_s = 1.0;     // from the start of one round to the next
  Keyboard* keys = nullptr;    // q, p and n, when set (q during an exchange too)
};

// Polls until the plan is done or *stop becomes non-zero (a signal handler
// sets it; a wait between rounds ends at once). A round cut short by the
// stop is not reported.
void run_rounds(const std::vector<simhost::DeviceHost*>& hosts, const PollPlan& plan,
                RoundReport& report, const volatile std::sig_atomic_t* stop);

}  // namespace pk36poll
