/*
 * Runs the polling schedule: each round polls every host in turn, then waits for the next start
 * time. poll_one carries out one host's round and hands the result to the RoundReport; wait_until
 * serves the keys and redraws after a resize. The stop flag is looked at before each round, each
 * host and each pass of the wait.
 */
#include "pk36_poll/poll_loop.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cmath>

#include "pk36_poll/device_commands.h"
#include "pk36_poll/keyboard.h"
#include "pk36_poll/output_channel.h"
#include "pk36_poll/stop_signals.h"

namespace pk36poll {

namespace {

constexpr long kNanosPerSecond = 1000000000L;

timespec now() {
  // The monotonic clock keeps a change of the system time from stretching or cutting a wait.
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec later(timespec t, double seconds) {
  const double whole = std::floor(seconds);
  t.tv_sec += static_cast<time_t>(whole);
  t.tv_nsec += static_cast<long>((seconds - whole) * kNanosPerSecond);
  // clock_nanosleep refuses a tv_nsec of a full second or more. 10 s 500000000 ns plus 0.8 s
  // becomes 11 s 300000000 ns.
  if (t.tv_nsec >= kNanosPerSecond) {
    t.tv_sec += 1;
    t.tv_nsec -= kNanosPerSecond;
  }
  return t;
}

double seconds_until(const timespec& deadline) {
  const timespec t = now();
  return static_cast<double>(deadline.tv_sec - t.tv_sec) +
         static_cast<double>(deadline.tv_nsec - t.tv_nsec) / kNanosPerSecond;
}

// Waits for the deadline, or while paused for ever; false when q was typed.
bool wait_until(const timespec& deadline, const volatile std::sig_atomic_t* stop,
                RoundReport& report, Keyboard* keys) {
  bool paused = false;
  while (*stop == 0) {
    if (keys == nullptr || keys->fd() < 0) {
      // The deadline is absolute, so sleeping again after a signal does not lengthen the wait. The
      // error is the return value, not errno.
      if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR) break;
      if (stop_signals::take_resize()) report.redraw();
      continue;
    }
    const char key = keys->take();
    if (key == 0) {
      const double left = seconds_until(deadline);
      // Looked at only once no key is left, so typed keys count even when the round overran its
      // interval.
      if (!paused && left <= 0) break;
      pollfd wait{keys->fd(), POLLIN, 0};
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a timeout of 0. While
      // paused, -1 sets no time limit.
      const int ms = paused ? -1 : static_cast<int>(std::ceil(left * 1000));
      if (poll(&wait, 1, ms) < 0 && errno == EINTR && stop_signals::take_resize()) report.redraw();
      continue;
    }
    switch (key) {
      case 'q':
      case 'Q':
        return false;
      case 'p':
      case 'P':
        paused = !paused;
        report.paused(paused);
        break;
      case 'n':
      case 'N':
        report.next_slave();
        break;
      default:
        break;
    }
  }
  // Also reached when *stop ended the wait; run_rounds then sees the flag in its loop condition.
  return true;
}

// last_snapshot: the text of this device's last completed round.
void poll_one(simhost::DeviceHost& host, std::string& last_snapshot, RoundReport& report) {
  report.round_started(host);
  const bool completed = host.poll_round();
  // Relayed after each device call, here and after read_snapshot, so that the lines are logged
  // under this slave and not the next one.
  relay_plugin_lines(host.slave());
  if (completed) {
    CompletedRound round;
    round.snapshot = read_snapshot(host);
    relay_plugin_lines(host.slave());
    // The device rebuilds its snapshot only when the round's time stamp
    // moves to another second.
    round.repeated = !last_snapshot.empty() && round.snapshot == last_snapshot;
    // A failed round leaves this text alone, so the next completed round is compared with the last
    // completed one.
    last_snapshot = round.snapshot;
    report.round_completed(host, round);
  } else if (!host.last_interrupted()) {
    FailedRound round;
    round.error = host.last_error();
    round.no_answer = host.last_exception() == 0;
    round.reads = host.round_reads();
    report.round_failed(host, round);
  }
}

}  // namespace

void run_rounds(const std::vector<simhost::DeviceHost*>& hosts, const PollPlan& plan,
                RoundReport& report, const volatile std::sig_atomic_t* stop) {
  std::vector<std::string> last_snapshots(hosts.size());
  for (long round = 0; *stop == 0 && (!plan.rounds || round < *plan.rounds); ++round) {
    // Taken before the first host: with an interval of 1 s, a round of 0.3 s is followed by a wait
    // of 0.7 s, one of 1.5 s by none.
    const timespec start = now();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (*stop != 0) break;
      poll_one(*hosts[i], last_snapshots[i], report);
      // q, typed while an exchange waited: no further exchange.
      if (plan.keys != nullptr && plan.keys->quit()) return;
    }
    report.sweep_done();
    const bool last = plan.rounds && round + 1 >= *plan.rounds;
    const bool keys = plan.keys != nullptr && plan.keys->fd() >= 0;
    // With an interval of 0 the wait is still entered when there is a keyboard, so that its keys
    // are served.
    if (!last && (plan.interval_s > 0 || keys) &&
        !wait_until(later(start, plan.interval_s), stop, report, plan.keys)) {
      return;
    }
  }
}

}  // namespace pk36poll
