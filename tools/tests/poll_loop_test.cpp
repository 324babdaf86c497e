// The host's schedule against the real plug-in on a scripted line: the
// rounds a plan asks for, what ends them (the plan, a stop, q), the keys
// between rounds, and the round values the report is handed.

#include "pk36_poll/run/poll_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/pk36_data.h"
#include "pk36/register_map.h"
#include "pk36_poll/readings/meter_values.h"
#include "testing/scripted_line.h"

using namespace pk36poll;
using simhost::Reply;
using simhost::ReplyKind;

namespace {

using Events = std::vector<std::string>;

// Writes down what it is told, in order, and keeps the rounds' values; a
// hook may act on each event (raise the stop, type q).
class RecordingReport : public RoundReport {
 public:
  explicit RecordingReport(RoundDetail detail = RoundDetail::kValues) : detail_(detail) {}

  void round_completed(const Round& round) override { note("completed", round); }
  void round_failed(const Round& round) override { note("failed", round); }
  RoundDetail detail() const override { return detail_; }
  void round_started(int slave) override { tell("started " + std::to_string(slave)); }
  void sweep_done() override { tell("sweep"); }
  void paused(bool on) override { tell(on ? "paused" : "resumed"); }
  void next_slave() override { tell("next"); }

  Events events;
  std::vector<Round> rounds;
  std::function<void(const std::string&)> hook;

 private:
  void note(const std::string& what, const Round& round) {
    rounds.push_back(round);
    tell(what + " " + std::to_string(round.slave));
  }
  void tell(const std::string& event) {
    events.push_back(event);
    if (hook) hook(event);
  }

  RoundDetail detail_;
};

// Keys as if typed at the terminal before the wait: a pipe holds them.
class TypedKeys : public KeySource {
 public:
  explicit TypedKeys(const std::string& keys) {
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
    EXPECT_EQ(write(fds_[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  ~TypedKeys() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  TypedKeys(const TypedKeys&) = delete;
  TypedKeys& operator=(const TypedKeys&) = delete;

  int fd() const override { return fds_[0]; }
  char take() override {
    char key = 0;
    if (read(fds_[0], &key, 1) != 1) return 0;
    if (key == 'q') quit_ = true;
    return key;
  }
  bool quit() const override { return quit_; }
  // q typed while an exchange waited.
  void quit_now() { quit_ = true; }

 private:
  int fds_[2] = {-1, -1};
  bool quit_ = false;
};

// An interval no test waits out: what ends such a wait is a stop or a key.
constexpr double kLongInterval = 3600;

std::vector<uint16_t> words(const pk36::RegisterBlock& block, uint16_t value) {
  return std::vector<uint16_t>(static_cast<std::size_t>(block.count), value);
}

// The built plug-in at slaves 1 and 2 of one scripted line.
class PollLoopTest : public ::testing::Test {
 protected:
  PollLoopTest() { fresh_hosts(); }

  // Devices that have polled nothing yet.
  void fresh_hosts() {
    hosts.clear();
    owned_.clear();
    for (int slave : {1, 2}) {
      owned_.push_back(std::make_unique<simhost::DeviceHost>(
          simhost::built_plugin().create_device(), line, slave));
      owned_.back()->configure(std::nullopt, Json::Value(Json::objectValue));
      hosts.push_back(owned_.back().get());
    }
  }

  void run(const PollPlan& plan, RoundReport& report) { run_rounds(hosts, plan, report, &stop); }

  // A whole round of slave 1 then of slave 2, as the script answers it.
  void answer_both_rounds() {
    for (int slave = 0; slave < 2; ++slave) {
      line.script.push_back(Reply::registers_read(words(pk36::kMainBlock, 2301)));
      line.script.push_back(Reply::registers_read(words(pk36::kEnergyBlock, 1)));
    }
  }

  StdoutCapture capture;  // the plug-in's lines
  ScriptedLine line;
  std::vector<simhost::DeviceHost*> hosts;
  volatile std::sig_atomic_t stop = 0;

 private:
  std::vector<std::unique_ptr<simhost::DeviceHost>> owned_;
};

const Events kSweep = {"started 1", "completed 1", "started 2", "completed 2", "sweep"};

Events times(const Events& events, int n) {
  Events all;
  for (int i = 0; i < n; ++i) all.insert(all.end(), events.begin(), events.end());
  return all;
}

Events joined(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct PlanCase {
  const char* name;
  PollPlan plan;
  int sweeps;
};

TEST_F(PollLoopTest, ThePlanDecidesHowManySweeps) {
  const PlanCase cases[] = {
      {"one round", {1, 0.0, nullptr}, 1},
      {"three back to back", {3, 0.0, nullptr}, 3},
      {"a short wait between them, waited out", {2, 0.001, nullptr}, 2},
      // A wait after the last round would never end.
      {"no wait after the last round", {1, kLongInterval, nullptr}, 1},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReport report;
    run(c.plan, report);
    EXPECT_EQ(report.events, times(kSweep, c.sweeps));
  }
}

// Each slave's rounds are counted, completed and settled on their own; the
// values come from the record the device handed over.
TEST_F(PollLoopTest, CompletedRoundsCarryTheirSlavesAccount) {
  RecordingReport report;
  run({3, 0.0, nullptr}, report);
  ASSERT_EQ(report.rounds.size(), 6u);
  const MeterValue& volts = kMeterValues[index_of(reg::kVoltageA)];
  std::map<int, std::string> last;
  for (std::size_t i = 0; i < report.rounds.size(); ++i) {
    const Round& r = report.rounds[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.slave, static_cast<int>(i % 2) + 1);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.counters.rounds, static_cast<long>(i / 2) + 1);
    EXPECT_EQ(r.counters.completed, r.counters.rounds);
    EXPECT_EQ(r.record.size(), sizeof(PK36_Data_t));
    ASSERT_FALSE(r.snapshot.empty());
    EXPECT_EQ(r.snapshot.back(), '\n');
    // Repeated: the same text as this slave's last round, not the other's.
    EXPECT_EQ(r.repeated, last.count(r.slave) > 0 && last[r.slave] == r.snapshot);
    last[r.slave] = r.snapshot;
    // The scripted line numbers a read's registers from 1.
    EXPECT_TRUE(r.after.complete());
    EXPECT_NEAR(r.after.readings.at(reg::kVoltageA), 1 / volts.divisor, 1e-6);
    EXPECT_FALSE(r.after.checks.empty());
  }
}

// A report that reads less is handed rounds settled no further.
TEST_F(PollLoopTest, RoundsAreSettledAsFarAsTheReportReads) {
  RecordingReport account(RoundDetail::kAccount);
  run({1, 0.0, nullptr}, account);
  ASSERT_EQ(account.rounds.size(), 2u);
  EXPECT_TRUE(account.rounds[0].document.isNull());
  EXPECT_FALSE(account.rounds[0].after.any);

  RecordingReport values;
  run({1, 0.0, nullptr}, values);
  ASSERT_EQ(values.rounds.size(), 2u);
  EXPECT_TRUE(values.rounds[0].document.isObject());
  EXPECT_TRUE(values.rounds[0].after.any);
}

struct FailureCase {
  const char* name;
  std::vector<Reply> replies;  // slave 1's second round
  Events events;               // of that second sweep
  ReplyKind failure;
  std::string error;
  std::size_t reads;
};

// After a complete first sweep, slave 1's second round fails; slave 2's
// round goes on as before.
TEST_F(PollLoopTest, AFailedRoundTellsWhatEndedItAndWhatItRead) {
  const Events failed = {"started 1", "failed 1", "started 2", "completed 2", "sweep"};
  const auto read_of = [](const pk36::RegisterBlock& block) {
    return simhost::Request::read(block.first_register, block.count).describe() + ": ";
  };
  const std::string main_read = read_of(pk36::kMainBlock);
  const std::string energy_read = read_of(pk36::kEnergyBlock);
  const FailureCase cases[] = {
      {"silent",
       {Reply::failure("no answer within 50 ms", ReplyKind::kSilent)},
       failed,
       ReplyKind::kSilent,
       main_read + "no answer within 50 ms",
       0},
      {"noise",
       {Reply::failure("noise", ReplyKind::kNoise)},
       failed,
       ReplyKind::kNoise,
       main_read + "noise",
       0},
      {"the energies refused, the main block read",
       {Reply::registers_read(words(pk36::kMainBlock, 2302)),
        Reply::refused(simhost::kIllegalDataAddress)},
       failed,
       ReplyKind::kException,
       energy_read + simhost::exception_text(simhost::kIllegalDataAddress),
       1},
      // A stop cut it short: neither completed nor failed.
      {"cut short",
       {Reply::cut_short()},
       {"started 1", "started 2", "completed 2", "sweep"},
       ReplyKind::kOk,
       "",
       0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_hosts();
    answer_both_rounds();
    line.script.insert(line.script.end(), c.replies.begin(), c.replies.end());
    RecordingReport report;
    run({2, 0.0, nullptr}, report);
    ASSERT_EQ(report.events, joined(kSweep, c.events));
    line.script.clear();
    if (c.error.empty()) continue;
    const Round& first = report.rounds[0];
    const Round& r = report.rounds[2];
    EXPECT_EQ(r.slave, 1);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.error, c.error);
    ASSERT_EQ(r.reads.size(), c.reads);
    EXPECT_EQ(r.counters.failed, 1);
    // What the first round left stands, but for what this one did read.
    const std::size_t fresh = c.reads == 0 ? 0 : std::size(pk36::kScaledValues);
    EXPECT_EQ(r.fresh_count, static_cast<int>(fresh));
    EXPECT_NEAR(r.after.readings.at(reg::kVoltageA), fresh > 0 ? 230.2 : 230.1, 1e-3);
    EXPECT_EQ(r.after.readings.at(reg::kForwardActive),
              first.after.readings.at(reg::kForwardActive));
  }
}

struct StopCase {
  const char* name;
  const char* raised_at;  // the event on which the stop is raised
  Events events;
};

// A stop ends the run at once: no further exchange, and no wait, however
// long the interval or the plan.
TEST_F(PollLoopTest, AStopEndsTheRunAtOnce) {
  const StopCase cases[] = {
      {"during the wait", "sweep", kSweep},
      {"after slave 1's round", "completed 1", {"started 1", "completed 1", "sweep"}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    stop = 0;
    RecordingReport report;
    report.hook = [&](const std::string& event) {
      if (event == c.raised_at) stop = 1;
    };
    run({std::nullopt, kLongInterval, nullptr}, report);
    EXPECT_EQ(report.events, c.events);
  }
}

struct KeysCase {
  const char* name;
  PollPlan plan;  // its keys: the case's
  const char* typed;
  Events events;
};

// Keys act between rounds, also when the rounds come back to back; q ends
// the run.
TEST_F(PollLoopTest, KeysBetweenRounds) {
  const KeysCase cases[] = {
      {"pause, next, resume, quit",
       {std::nullopt, kLongInterval, nullptr},
       "pnpq",
       joined(kSweep, {"paused", "next", "resumed"})},
      {"back to back",
       {2, 0.0, nullptr},
       "pxp",
       joined(joined(kSweep, {"paused", "resumed"}), kSweep)},
      {"q while paused", {std::nullopt, kLongInterval, nullptr}, "pq", joined(kSweep, {"paused"})},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    TypedKeys keys(c.typed);
    PollPlan plan = c.plan;
    plan.keys = &keys;
    RecordingReport report;
    run(plan, report);
    EXPECT_EQ(report.events, c.events);
  }
}

// q typed while slave 1's exchange waited: slave 2 is not asked.
TEST_F(PollLoopTest, QDuringAnExchangeAsksNoFurtherSlave) {
  TypedKeys keys("");
  RecordingReport report;
  report.hook = [&](const std::string& event) {
    if (event == "started 1") keys.quit_now();
  };
  run({std::nullopt, kLongInterval, &keys}, report);
  EXPECT_EQ(report.events, (Events{"started 1", "completed 1"}));
}

}  // namespace
