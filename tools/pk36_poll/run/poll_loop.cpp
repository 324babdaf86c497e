#include "pk36_poll/run/poll_loop.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cmath>

#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/run/device_commands.h"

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

double seconds_until(const timespec& deadline) {
  const timespec t = now();
  return static_cast<double>(deadline.tv_sec - t.tv_sec) +
         static_cast<double>(deadline.tv_nsec - t.tv_nsec) / kNanosPerSecond;
}

// A key typed between rounds; false for q.
bool act_on_key(char key, bool& paused, RoundReport& report) {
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
  return true;
}

// Waits for the deadline, or while paused for ever; false when q was typed.
// The stop and resize signals, and Ctrl-Z and fg (whose return asks for a
// redraw), are blocked from the check of their flags until ppoll, which lets
// them in and waits in one step: one that comes between the two (while a
// frame is drawn, or on a busy machine) still ends the wait at once. A key
// is acted on even when the deadline has passed (a round longer than the
// interval, or none): it was typed for the rounds to come.
bool wait_until(const timespec& deadline, const volatile std::sig_atomic_t* stop,
                RoundReport& report, KeySource* keys) {
  sigset_t watched;
  sigemptyset(&watched);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) {
    sigaddset(&watched, sig);
  }
  bool paused = false;
  while (true) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &watched, &before);
    const bool stopping = *stop != 0;
    const bool resized = stop_signals::take_resize();
    const double left = seconds_until(deadline);
    const bool due = !paused && left <= 0;
    // Keys typed during the round's exchanges come first.
    const char held = keys != nullptr && keys->fd() >= 0 ? keys->take() : 0;
    int ready = held != 0 ? 1 : 0;
    pollfd key{keys != nullptr ? keys->fd() : -1, POLLIN, 0};
    if (!stopping && !resized && !due && held == 0) {
      const timespec wait{static_cast<time_t>(std::floor(left)),
                          static_cast<long>((left - std::floor(left)) * kNanosPerSecond)};
      ready = ppoll(&key, key.fd >= 0 ? 1 : 0, paused ? nullptr : &wait, &before);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (stopping) break;
    if (resized) report.redraw();
    if (ready > 0) {
      if (!act_on_key(held != 0 ? held : keys->take(), paused, report)) return false;
      continue;
    }
    if (due) break;
  }
  return true;
}

// What the loop keeps of each slave for its next round.
struct SlaveState {
  std::string last_snapshot;  // the text of its last completed round
  MeterState known;
};

void poll_one(simhost::DeviceHost& host, SlaveState& slave, RoundReport& report) {
  report.round_started(host.slave());
  const bool completed = host.poll_round();
  relay_plugin_lines(host.slave());
  if (!completed && host.last_interrupted()) return;
  Round round;
  round.slave = host.slave();
  round.completed = completed;
  if (completed) {
    round.snapshot = read_snapshot(host);
    relay_plugin_lines(host.slave());
    // The device rebuilds its snapshot only when the round's time stamp
    // moves to another second.
    round.repeated = !slave.last_snapshot.empty() && round.snapshot == slave.last_snapshot;
    slave.last_snapshot = round.snapshot;
    round.record = host.last_record();
  } else {
    round.error = host.last_error();
    round.failure = host.last_failure_kind();
    round.reads = host.round_reads();
  }
  round.counters = host.counters();
  settle(round, slave.known, report.detail());
  slave.known = round.after;
  if (completed) {
    report.round_completed(round);
  } else {
    report.round_failed(round);
  }
}

}  // namespace

void run_rounds(const std::vector<simhost::DeviceHost*>& hosts, const PollPlan& plan,
                RoundReport& report, const volatile std::sig_atomic_t* stop) {
  std::vector<SlaveState> slaves(hosts.size());
  for (long round = 0; *stop == 0 && (!plan.rounds || round < *plan.rounds); ++round) {
    const timespec start = now();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (*stop != 0) break;
      poll_one(*hosts[i], slaves[i], report);
      // q, typed while an exchange waited: no further exchange.
      if (plan.keys != nullptr && plan.keys->quit()) return;
    }
    report.sweep_done();
    const bool last = plan.rounds && round + 1 >= *plan.rounds;
    const bool keys = plan.keys != nullptr && plan.keys->fd() >= 0;
    if (!last && (plan.interval_s > 0 || keys) &&
        !wait_until(later(start, plan.interval_s), stop, report, plan.keys)) {
      return;
    }
  }
}

}  // namespace pk36poll
