#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "pk36_poll/base/key_source.h"
#include "pk36_poll/rounds/round_report.h"
#include "simhost/device_host.h"

// The host's schedule: round after round, every device on the line in turn.
namespace pk36poll {

struct PollPlan {
  std::optional<long> rounds;  // unset: until stopped
  double interval_s = 1.0;     // from the start of one round to the next
  KeySource* keys = nullptr;   // q, p and n, when set (q during an exchange too)
};

// Polls until the plan is done or *stop becomes non-zero (a signal handler
// sets it; a wait between rounds ends at once). A round cut short by the
// stop is not reported.
void run_rounds(const std::vector<simhost::DeviceHost*>& hosts, const PollPlan& plan,
                RoundReport& report, const volatile std::sig_atomic_t* stop);

}  // namespace pk36poll
