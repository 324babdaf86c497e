// What the tool's one table makes of the meter's registers: the values the
// snapshot holds and those the registers resolve, by register, from a reply
// or from the plug-in's record.

#include "pk36_poll/readings/register_values.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/pk36_data.h"

using namespace pk36poll;

namespace {

struct CounterCase {
  uint16_t high, low;
  double registers;  // as the table shows it
  double snapshot;   // as the plug-in's snapshot holds it
};

TEST(RegisterValues, ACounterToItsThousandthsAndTheSnapshotsWholeUnits) {
  const CounterCase cases[] = {
      {0, 0, 0.0, 0.0},
      {0, 999, 0.999, 0.0},  // below 1 kWh the snapshot shows 0
      {0, 12345, 12.345, 12.0},
      {1, 2, 65.538, 65.0},  // the high word in use
      {0xFFFF, 0xFF38, -0.2, 0.0},
      {0x8000, 0, -2147483.648, -2147483.0},
  };
  const MeterValue& forward = *value_at(reg::kForwardActive);
  for (const CounterCase& c : cases) {
    const std::vector<RegisterMeaning> m = register_meanings({93, {c.high, c.low}});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(m[0].high_word && !m[0].whole);
    EXPECT_TRUE(m[1].low_word && m[1].whole);
    EXPECT_EQ(m[1].feeds, &forward);
    EXPECT_DOUBLE_EQ(m[1].value, c.registers) << c.high << " " << c.low;
    EXPECT_DOUBLE_EQ(m[1].snapshot, c.snapshot) << c.high << " " << c.low;
  }
}

TEST(RegisterValues, AReplyFeedsOnlyWhatItHoldsWhole) {
  // 92..94: the frequency, and a counter's high and low word; 95 alone is a
  // counter's high word without its low one.
  Readings r;
  std::array<bool, kValueCount> got{};
  values_from_reads({{92, {5000, 0, 1500}}, {95, {7}}}, r, got);
  EXPECT_TRUE(got[index_of(reg::kFrequency)]);
  EXPECT_DOUBLE_EQ(r.at(reg::kFrequency), 50.0);
  EXPECT_TRUE(got[index_of(reg::kForwardActive)]);
  EXPECT_DOUBLE_EQ(r.at(reg::kForwardActive), 1.5);
  EXPECT_FALSE(got[index_of(95)]);
  EXPECT_FALSE(got[index_of(reg::kVoltageA)]);
  EXPECT_EQ(register_meanings({101, {1}}).front().feeds, nullptr) << "not read by the device";
}

TEST(RegisterValues, TheRecordGivesBackTheRegistersOfBothBlocks) {
  PK36_Data_t record{};
  record.volt_a = 2301;
  record.freq = 4999;
  record.ep_rev_hi = 0;
  record.ep_rev_lo = 678;
  std::vector<unsigned char> bytes(sizeof(record));
  std::memcpy(bytes.data(), &record, sizeof(record));
  Readings r;
  std::array<bool, kValueCount> got{};
  values_from_reads(record_reads(bytes), r, got);
  for (bool g : got) EXPECT_TRUE(g);
  EXPECT_DOUBLE_EQ(r.at(reg::kVoltageA), static_cast<double>(2301.0f / 10.0f));
  EXPECT_DOUBLE_EQ(r.at(reg::kFrequency), static_cast<double>(4999.0f / 100.0f));
  EXPECT_DOUBLE_EQ(r.at(95), 0.678);
  EXPECT_TRUE(record_reads(std::vector<unsigned char>(72)).empty()) << "not a record";
}

}  // namespace
