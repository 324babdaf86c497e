// The simulated meter and line: figures that pass the tool's own checks
// round after round, counters that grow, Modbus errors where a meter gives
// them, and faults that fail rounds the way a real line does.

#include "simhost/sim_line.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36_poll/readings/plausibility.h"
#include "pk36_poll/readings/register_values.h"
#include "probes/stdout_capture.h"
#include "simhost/built_plugin.h"
#include "simhost/device_host.h"

using namespace pk36poll;
using namespace simhost;

namespace {

constexpr int kFirst = 70;
constexpr int kCount = 31;  // registers 70..100

// The meter's registers as the tool's table converts them.
Readings scaled(const std::vector<uint16_t>& regs) {
  Readings r;
  std::array<bool, kValueCount> got{};
  values_from_reads({{kFirst, regs}}, r, got);
  return r;
}

uint32_t counter(const std::vector<uint16_t>& regs, int high_register) {
  const int at = high_register - kFirst;
  return (static_cast<uint32_t>(regs[at]) << 16) | regs[at + 1];
}

TEST(SimMeter, FiguresStayPlausibleAndChangeWhileTheCountersGrow) {
  SimMeter meter(1);
  std::vector<uint16_t> previous = meter.answer(Request::read(kFirst, kCount)).registers;
  for (int round = 0; round < 2000; ++round) {
    const Reply reply = meter.answer(Request::read(kFirst, kCount));
    ASSERT_TRUE(reply.ok);
    const Readings r = scaled(reply.registers);
    for (const Check& check : check_plausibility(r)) {
      ASSERT_TRUE(check.ok) << "round " << round << ": " << check.name << ": " << check.detail;
    }
    ASSERT_NEAR(r.at(reg::kVoltageA), 230.0, 5.0);
    ASSERT_NEAR(r.at(reg::kFrequency), 50.0, 0.1);
    ASSERT_NE(reply.registers, previous) << "round " << round;
    for (int high : {93, 95, 97, 99}) {
      ASSERT_GE(counter(reply.registers, high), counter(previous, high)) << "register " << high;
    }
    ASSERT_GT(counter(reply.registers, 93), 65535u) << "the high word is in use";
    previous = reply.registers;
  }
}

TEST(SimMeter, ReadOfOtherRegistersTakesNoNewMeasurement) {
  SimMeter meter(1);
  const std::vector<uint16_t> energy = meter.answer(Request::read(93, 8)).registers;
  EXPECT_EQ(meter.answer(Request::read(93, 8)).registers, energy);
  EXPECT_NE(meter.answer(Request::read(70, 23)).registers.size(), 0u);
  EXPECT_NE(meter.answer(Request::read(93, 8)).registers, energy);
}

TEST(SimMeter, AnswersLikeAMeterWithExceptionsWhereOneGivesThem) {
  SimMeter meter(1);
  EXPECT_EQ(meter.answer(Request::write_one(40, 1234)).echo_value, 1234);
  EXPECT_EQ(meter.answer(Request::read(40, 1)).registers, std::vector<uint16_t>{1234});
  const Reply many = meter.answer(Request::write_many(101, {5, 6, 7}));
  EXPECT_EQ(many.echo_address, 101);
  EXPECT_EQ(many.echo_value, 3);
  EXPECT_EQ(meter.answer(Request::read(101, 3)).registers, (std::vector<uint16_t>{5, 6, 7}));

  struct Case {
    const char* what;
    Reply reply;
    const char* error;
  };
  const Case cases[] = {
      {"write of a measurement", meter.answer(Request::write_one(70, 1)),
       "exception 2 (illegal data address)"},
      {"write into the measurements", meter.answer(Request::write_many(68, {1, 2, 3})),
       "exception 2"},
      {"read past the last register", meter.answer(Request::read(250, 10)), "exception 2"},
      {"read of too many registers", meter.answer(Request::read(0, 126)),
       "exception 3 (illegal data value)"},
      {"write of no registers", meter.answer(Request::write_many(40, {})), "exception 3"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.reply.ok) << c.what;
    EXPECT_EQ(c.reply.error.rfind(c.error, 0), 0u) << c.what << ": " << c.reply.error;
  }
}

TEST(SimulatedLine, OnlyTheListedSlavesAnswer) {
  SimulatedLine line({1, 3}, 0.0, 1, TimeoutPolicy{120, std::nullopt});
  EXPECT_TRUE(line.exchange(1, Request::read(70, 23)).ok);
  EXPECT_TRUE(line.exchange(3, Request::read(70, 23)).ok);
  const Reply none = line.exchange(2, Request::read(70, 23));
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error, "no answer within 120 ms (no meter at this address)");
}

struct FaultRun {
  HostCounters counters;
};

FaultRun poll_with_faults(double rate, unsigned seed, int rounds) {
  StdoutCapture quiet;  // on_error's lines
  SimulatedLine line({1}, rate, seed, TimeoutPolicy{120, std::nullopt});
  DeviceHost host(simhost::built_plugin().create_device(), line, 1);
  host.configure(std::nullopt, Json::Value(Json::objectValue));
  for (int i = 0; i < rounds; ++i) host.poll_round();
  return {host.counters()};
}

TEST(SimulatedLine, FaultsFailRoundsWithoutARecordAndRepeatWithTheSeed) {
  const int kRounds = 4000;
  const FaultRun run = poll_with_faults(0.25, 9, kRounds);
  const HostCounters& c = run.counters;
  EXPECT_EQ(c.rounds, kRounds);
  EXPECT_EQ(c.completed + c.failed, kRounds);
  EXPECT_EQ(c.sendsp, c.completed);
  EXPECT_EQ(c.history, c.completed);
  EXPECT_EQ(c.errors, c.failed);
  // Both exchanges of a round must get through: 0.75 x 0.75 of the rounds.
  EXPECT_NEAR(static_cast<double>(c.completed) / kRounds, 0.5625, 0.03);

  const FaultRun again = poll_with_faults(0.25, 9, kRounds);
  EXPECT_EQ(again.counters.completed, c.completed);
  EXPECT_NE(poll_with_faults(0.25, 10, kRounds).counters.completed, c.completed);
}

TEST(SimulatedLine, EveryRoundCompletesWithoutFaults) {
  const HostCounters c = poll_with_faults(0.0, 1, 500).counters;
  EXPECT_EQ(c.completed, 500);
  EXPECT_EQ(c.errors, 0);
}

}  // namespace
