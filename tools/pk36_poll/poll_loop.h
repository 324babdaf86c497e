#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "simhost/device_host.h"

// The host's schedule: round after round, every device on the line in turn.
namespace pk36poll {

// What becomes of each round; the output modes implement it.
class RoundReport {
 public:
  virtual ~RoundReport() = default;
  // snapshot: the device's text of code 801 after the round;
  // host.snapshot_repeated tells whether it is the last round's text again.
  virtual void round_completed(DeviceHost& host, const std::string& snapshot) = 0;
  // The reason is host.last_error().
  virtual void round_failed(DeviceHost& host) = 0;
  // A round of this device is about to start.
  virtual void round_started(DeviceHost&) {}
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
  std::optional<long> rounds;      // unset: until stopped
  double interval_s = 1.0;         // from the start of one round to the next
  const Keyboard* keys = nullptr;  // q, p and n between rounds, when set
};

// Polls until the plan is done or *stop becomes non-zero (a signal handler
// sets it; a wait between rounds ends at once). A round cut short by the
// stop is not reported.
void run_rounds(const std::vector<DeviceHost*>& hosts, const PollPlan& plan, RoundReport& report,
                const volatile std::sig_atomic_t* stop);

}  // namespace pk36poll
