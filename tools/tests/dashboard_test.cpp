// The table's plain frames, given rounds' values: what each kind of round
// leaves on it.

#include "pk36_poll/screen/dashboard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "round_values.h"

using namespace pk36poll;
using namespace pk36poll::testing;

namespace {

// A round, or a record the replay's device refused.
struct Event {
  // When refused is set, only the slave and the counters are used.
  Round round;
  bool refused = false;
};

// Each text in shown must be found in the frame drawn after the last event, and none of those in
// not_shown.
struct FrameCase {
  const char* name;
  std::vector<Event> events;
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
};

Round counted(Round round, long completed, long failed) {
  round.counters.completed = completed;
  round.counters.failed = failed;
  return round;
}

// The counters are a slave's totals so far, not steps to add: in the last case slave 1 ends at 1
// completed and 1 failed and slave 2 at 1 and 0, so the frame shows 2 and 1.
Event refused(int slave, long completed, long failed) {
  Event e;
  e.round.slave = slave;
  e.round.counters.completed = completed;
  e.round.counters.failed = failed;
  e.refused = true;
  return e;
}

// Puts the marks into the expected text, so a figure shown without them does not match.
std::string alert(const std::string& text) { return kAlertOn + text + kAlertOff; }

// Feeds the events in order to a new table and returns the rows of its final frame, each ended by
// a line feed; an expected text must therefore lie within one row.
std::string plain_frame(const std::vector<Event>& events, bool record) {
  DashboardSetup setup;
  setup.line_name = "test line";
  setup.record = record;
  setup.timeout = "1 s";
  Dashboard table(setup, {1, 2});
  // Indexed by slave number, with 0 unused: the cases may use slaves 1 and 2 only, the two the
  // table is given.
  MeterState state[3];
  for (Event e : events) {
    if (e.refused) {
      // A refused record skips settle() and leaves the slave's kept state as it was.
      table.record_refused(e.round.slave, e.round.counters);
      continue;
    }
    // settle() must get the state from before this round; only then does the round's after replace
    // it, ready for the same slave's next round.
    settle(e.round, state[e.round.slave], table.detail());
    state[e.round.slave] = e.round.after;
    if (e.round.completed) {
      table.round_completed(e.round);
    } else {
      table.round_failed(e.round);
    }
  }
  std::string text;
  for (const std::string& row : table.frame(0, 0)) text += row + "\n";
  return text;
}

TEST(DashboardFrame, EachRoundLeavesItsMark) {
  const std::string good = snapshot_text(balanced());
  // Two values differ from the balanced set; the case that uses them expects the frequency and
  // signs checks to fail and the 64.436 kW figure to be marked.
  Values off = balanced();
  off[index_of(reg::kFrequency)] = 70.0;
  off[index_of(reg::kActiveA)] = 64.436;
  // One read that begins at voltage A and covers two registers: the partial round then counts 2
  // values, 231.0 and 232.0, and a voltage not read shows as "-- V".
  const simhost::RegisterRead two{reg::kVoltageA,
                                  {raw_of(reg::kVoltageA, 231.0), raw_of(reg::kVoltageA, 232.0)}};
  // The counter 123456 put into the record shows as 123.456 kWh. The run of spaces is part of the
  // row's layout and must match exactly.
  const std::string forward = "forward active energy           123.456 kWh";
  const FrameCase cases[] = {
      {"nothing yet", {}, {"slave 1 · updated never", "waiting for slave 1 (time-out 1 s)"}, {}},
      {"a complete round, the counter from the record",
       {{counted(completed(1, good, record_with_counter(reg::kForwardActive, 123456)), 1, 0)}},
       {"slave 1 · updated 2026-03-09 07:05:00", forward, "signs ok",
        "rounds completed 1, failed 0", "  record 0000"},
       {"STALE", "waiting for slave 1"}},
      {"figures that disagree",
       {{completed(1, snapshot_text(off))}},
       {alert("frequency FAIL"), alert("signs FAIL"), alert("64.436") + " kW"},
       {}},
      {"a partial round before any complete one",
       {{counted(failed(1, "no answer from 72", {two}), 0, 1)}},
       {"231.0 V", "232.0 V", "-- V", "partial round: 2 of " + std::to_string(kValueCount) + " values read now",
        "(-- not read yet)", "checks: after a complete round", "error: no answer from 72",
        "rounds completed 0, failed 1", "last error: " + alert("slave 1: no answer from 72")},
       {}},
      {"a failed round after a complete one",
       {{completed(1, good, record_with_counter(reg::kForwardActive, 123456))},
        {counted(failed(1, "no answer"), 1, 1)}},
       {forward, "STALE: values of", "; no answer since ", "checks of ",
        "rounds completed 1, failed 1"},
       {"partial round"}},
      // The stale line names what the reply that ended the round was.
      {"bytes that were no answer",
       {{completed(1, good)}, {failed(1, "noise", {}, simhost::ReplyKind::kNoise)}},
       {"; no usable answer since "},
       {"; no answer since "}},
      {"a refused read",
       {{completed(1, good)}, {failed(1, "exception 2", {}, simhost::ReplyKind::kException)}},
       {"; no complete round since "},
       {"answer since"}},
      {"every read answered, and no record",
       {{completed(1, good)}, {failed(1, "no record", {}, simhost::ReplyKind::kOk)}},
       {"; no complete round since "},
       {"answer since"}},
      {"a snapshot that cannot be read keeps the values before",
       {{completed(1, good, record_with_counter(reg::kForwardActive, 123456))},
        {completed(1, "hello\n")}},
       {forward, "  snapshot: "},
       {}},
      {"a repeated snapshot",
       {{completed(2, good)}, {[&] {
          Round r = completed(2, good);
          r.repeated = true;
          return r;
        }()}},
       {"slave 2 · updated 2026-03-09 07:05:00 · same second as the last round"},
       {}},
      {"a refused record counts as failed",
       {{counted(completed(1, good), 1, 0)}, refused(1, 1, 1), {counted(completed(2, good), 1, 0)}},
       {"rounds completed 2, failed 1"},
       {}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = plain_frame(c.events, true);
    for (const std::string& s : c.shown) EXPECT_NE(frame.find(s), std::string::npos) << s << "\n" << frame;
    for (const std::string& s : c.not_shown) EXPECT_EQ(frame.find(s), std::string::npos) << s;
  }
}

}  // namespace
