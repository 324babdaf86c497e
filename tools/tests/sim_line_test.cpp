// The simulated meter's figures pass the tool's own checks round after
// round, and its counters grow (the meter's other answers and the simulated
// line are tested beside them, in simhost/tests).

#include "simhost/pk36_meter/sim_meter.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/register_map.h"
#include "pk36_poll/readings/meter_values.h"
#include "pk36_poll/readings/plausibility.h"
#include "pk36_poll/readings/register_values.h"

using namespace pk36poll;
using namespace simhost;

namespace {

// Both blocks in one read.
constexpr int kFirst = pk36::kMainBlock.first_register;
constexpr int kCount = pk36::kMainBlock.count + pk36::kEnergyBlock.count;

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
    for (const MeterValue& value : kMeterValues) {
      if (value.conversion != Conversion::kCounter) continue;
      const int high = value.register_number;
      ASSERT_GE(counter(reply.registers, high), counter(previous, high)) << "register " << high;
    }
    ASSERT_GT(counter(reply.registers, reg::kForwardActive), 65535u) << "the high word is in use";
    previous = reply.registers;
  }
}

}  // namespace
