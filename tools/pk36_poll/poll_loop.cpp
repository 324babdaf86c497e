#include "pk36_poll/poll_loop.h"

#include <time.h>

#include <cerrno>
#include <cmath>

#include "pk36_poll/device_commands.h"
#include "pk36_poll/stop_signals.h"

namespace pk36poll {

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec later(timespec t, double seconds) {
  const double whole = std::floor(seconds);
  t.tv_sec += static_cast<time_t>(whole);
  t.tv_nsec += static_cast<long>((seconds - whole) * kNanosPerSecond);
  if (t.tv_nsec >= kNanosPerSecond) {
    t.tv_sec += 1;
    t.tv_nsec -= kNanosPerSecond;
  }
  return t;
}

void wait_until(const timespec& deadline, const volatile std::sig_atomic_t* stop,
                RoundReport& report) {
  while (*stop == 0 &&
         clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    if (stop_signals::take_resize()) report.redraw();
  }
}

void poll_one(DeviceHost& host, RoundReport& report) {
  report.round_started(host);
  if (host.poll_round()) {
    const std::string snapshot = read_snapshot(host);
    // The device rebuilds its snapshot only when the round's time stamp
    // moves to another second.
    host.snapshot_repeated = !host.last_snapshot.empty() && snapshot == host.last_snapshot;
    host.last_snapshot = snapshot;
    report.round_completed(host, snapshot);
  } else if (!host.last_interrupted()) {
    report.round_failed(host);
  }
}

}  // namespace

void run_rounds(const std::vector<DeviceHost*>& hosts, const PollPlan& plan, RoundReport& report,
                const volatile std::sig_atomic_t* stop) {
  for (long round = 0; *stop == 0 && (!plan.rounds || round < *plan.rounds); ++round) {
    const timespec start = now();
    for (DeviceHost* host : hosts) {
      if (*stop != 0) break;
      poll_one(*host, report);
    }
    report.sweep_done();
    const bool last = plan.rounds && round + 1 >= *plan.rounds;
    if (!last && plan.interval_s > 0) wait_until(later(start, plan.interval_s), stop, report);
  }
}

}  // namespace pk36poll
