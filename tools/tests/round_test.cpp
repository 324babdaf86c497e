// A round's value: what follows, once, from what the poll loop tells of it.

#include "pk36_poll/rounds/round.h"

#include <algorithm>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "round_values.h"

using namespace pk36poll;
using namespace pk36poll::testing;

namespace {

// The value arrays are ordered as kMeterValues is, not by register number, so a register has to go
// through index_of first.
const std::size_t kForward = index_of(reg::kForwardActive);

// False for an empty list too, so a round that was not checked counts as one without failures.
bool any_failed(const std::vector<Check>& checks) {
  return std::any_of(checks.begin(), checks.end(), [](const Check& c) { return !c.ok; });
}

Values with(Values v, int register_number, double value) {
  v[index_of(register_number)] = value;
  return v;
}

// Whether forward is set also picks the branch of expectations: with a counter the round must
// settle without a problem, without one it must name a problem and keep the values from before.
struct CompletedCase {
  const char* name;
  std::string snapshot;
  std::vector<unsigned char> record;
  bool repeated;
  bool one_value;
  const char* problem;             // a part of it; "" when none
  std::optional<double> forward;   // the counter after the round; none: as it was
  bool checks_fail;
  int negative;                    // the register that reads as negative, or 0
};

TEST(SettleCompletedRound, TheTextParsedOnceAndTheCountersFromTheRecord) {
  const Values v = balanced();
  const double whole = v[kForward];
  // The snapshot has whole units and the record thousandths: were whole 120, this would be 120456,
  // expected back as 120.456.
  const auto thousandths = static_cast<uint32_t>(whole * 1000 + 456);
  std::string json = snapshot_text(v);
  // Takes off the line feed, so that the extra text of one case follows the object on the same
  // line.
  json.pop_back();
  // Adding 1000 puts the record a full unit above the snapshot, and the snapshot's whole units are
  // then expected. Adding 100 makes it whole + 0.556, which a repeated round must pass over for
  // the 0.25 it had before. An empty record offers no counter, so the whole units stand.
  const CompletedCase cases[] = {
      {"the counter in thousandths", snapshot_text(v),
       record_with_counter(reg::kForwardActive, thousandths), false, true, "", whole + 0.456,
       false, 0},
      {"a record that disagrees with the whole units", snapshot_text(v),
       record_with_counter(reg::kForwardActive, thousandths + 1000), false, true, "", whole,
       false, 0},
      {"a repeated snapshot keeps the last round's counters", snapshot_text(v),
       record_with_counter(reg::kForwardActive, thousandths + 100), true, true, "", whole + 0.25,
       false, 0},
      {"more text after the value", json + " more\n", {}, false, false, "", whole, false, 0},
      {"figures that do not agree", snapshot_text(with(v, reg::kFrequency, 70.0)), {}, false, true,
       "", whole, true, 0},
      {"a power read as unsigned", snapshot_text(with(v, reg::kActiveA, 64.436)), {}, false, true,
       "", whole, true, reg::kActiveA},
      {"not JSON", "hello\n", {}, false, false, "", std::nullopt, false, 0},
      {"not an object", "[1]\n", {}, false, true, "not an object", std::nullopt, false, 0},
      {"a value missing", "{\"x\":1}\n", {}, false, true, "no number for", std::nullopt, false, 0},
  };
  MeterState before;
  before.any = true;
  before.known.fill(true);
  before.readings.values = v;
  // A fraction found in no snapshot or record here, so the result shows whether the counter was
  // carried over from before.
  before.readings.values[kForward] = whole + 0.25;
  for (const CompletedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Round round = completed(1, c.snapshot, c.record);
    round.repeated = c.repeated;
    settle(round, before);
    // Apart from the problem: text after the object makes this false though the values are used,
    // while "[1]" is one value and still a problem.
    EXPECT_EQ(round.one_value, c.one_value);
    if (c.forward) {
      EXPECT_EQ(round.problem, "");
      EXPECT_TRUE(round.document.isObject());
      // stated keeps the snapshot's own figure even where the record refines the counter in after.
      EXPECT_EQ(round.stated.values[kForward], whole);
      // The snapshot's text has no leading zeros in its date and time; stated has them filled in.
      EXPECT_EQ(round.stated.updated, "2026-03-09 07:05:00");
      EXPECT_DOUBLE_EQ(round.after.readings.values[kForward], *c.forward);
      EXPECT_TRUE(round.after.complete());
      EXPECT_EQ(round.after.checks.size(), check_plausibility(round.after.readings).size());
      EXPECT_EQ(any_failed(round.after.checks), c.checks_fail);
    } else {
      EXPECT_NE(round.problem, "");
      // An empty c.problem is found in any text, so for "not JSON" only the check above says
      // something.
      EXPECT_NE(round.problem.find(c.problem), std::string::npos) << round.problem;
      EXPECT_EQ(round.after.readings.values, before.readings.values);
    }
    for (std::size_t i = 0; i < kValueCount; ++i) {
      // Goes over every position, so a flag on a second register fails the case as well.
      EXPECT_EQ(round.after.negative[i], kMeterValues[i].register_number == c.negative) << i;
    }
  }
}

TEST(SettleCompletedRound, TextThatIsNotJsonIsANullDocument) {
  Round round = completed(1, "{\"a\":\n");
  // With nothing known before and nothing parsed, the state after must still hold nothing.
  settle(round, MeterState());
  EXPECT_TRUE(round.document.isNull());
  EXPECT_NE(round.problem, "");
  EXPECT_FALSE(round.after.any);
}

// complete_before chooses the state the round starts from; the fields from fresh on are what must
// come out, fresh being the number of values this round's reads gave.
struct FailedCase {
  const char* name;
  bool complete_before;
  std::vector<simhost::RegisterRead> reads;
  int fresh;
  bool any;
  bool complete;
  bool checks_fail;
};

TEST(SettleFailedRound, WhatItReadOverWhatWasKnown) {
  // Two registers from kVoltageA on: the first two voltages become known and the third does not,
  // which keeps that round incomplete.
  const simhost::RegisterRead voltages{reg::kVoltageA,
                                       {raw_of(reg::kVoltageA, 231.0), raw_of(reg::kVoltageA, 231.0)}};
  const simhost::RegisterRead frequency{reg::kFrequency, {raw_of(reg::kFrequency, 70.0)}};
  const FailedCase cases[] = {
      {"nothing read, nothing known", false, {}, 0, false, false, false},
      {"nothing read: the values before stay", true, {}, 0, true, true, false},
      {"read before anything was known", false, {voltages}, 2, true, false, false},
      {"read over a complete round: checked again", true, {frequency}, 1, true, true, true},
  };
  for (const FailedCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeterState before;
    // The earlier state comes from settling a completed round, so it is complete and its checks
    // pass; failures seen later are due to the 70 Hz read.
    if (c.complete_before) before = settled({completed(1, snapshot_text(balanced()))}).back().after;
    Round round = failed(1, "no answer", c.reads);
    settle(round, before);
    EXPECT_EQ(round.fresh_count, c.fresh);
    EXPECT_EQ(round.after.any, c.any);
    EXPECT_EQ(round.after.complete(), c.complete);
    // Checks are there exactly when all values are known; a partial set gets none.
    EXPECT_EQ(round.after.checks.empty(), !c.complete);
    EXPECT_EQ(any_failed(round.after.checks), c.checks_fail);
    if (c.fresh > 0 && !c.complete) {
      EXPECT_TRUE(round.after.known[index_of(reg::kVoltageA + 1)]);
      EXPECT_FALSE(round.after.known[index_of(reg::kVoltageA + 2)]);
      EXPECT_DOUBLE_EQ(round.after.readings.at(reg::kVoltageA), 231.0);
    }
  }
}

// The levels build on one another, each adding one part to those of the level before. The failed
// second round shows that its reads are counted only at kValues.
TEST(SettleRound, EachDetailWorksOutThatMuchAndNoMore) {
  const struct {
    RoundDetail detail;
    bool document, stated, after;
  } cases[] = {
      {RoundDetail::kAccount, false, false, false},
      {RoundDetail::kDocument, true, false, false},
      {RoundDetail::kStated, true, true, false},
      {RoundDetail::kValues, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.detail));
    const std::vector<Round> rounds =
        settled({completed(1, snapshot_text(balanced())),
                 failed(1, "x", {{reg::kFrequency, {raw_of(reg::kFrequency, 50.0)}}})},
                c.detail);
    EXPECT_EQ(rounds[0].document.isObject(), c.document);
    // An empty update time stands for a stated part that was not worked out.
    EXPECT_EQ(rounds[0].stated.updated.empty(), !c.stated);
    EXPECT_EQ(rounds[0].after.any, c.after);
    EXPECT_EQ(rounds[1].fresh_count, c.after ? 1 : 0);
  }
}

}  // namespace
