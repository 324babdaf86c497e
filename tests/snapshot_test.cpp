#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "support/meter_helpers.h"
#include "support/named_rows.h"

namespace {

using boost::posix_time::hours;
using boost::posix_time::seconds;

const ttime kMarch9th = {2024, 3, 9, 7, 5, 0};

// Distinct raw values for every register, so a key paired with the wrong
// register or divisor shows in the text.
const std::vector<uint16_t> kMainBlock = {
    2201,  2205, 2199, 3811, 3820, 3805,  // voltages, /10
    998,   1500, 2000,                    // currents, /1000
    65535, 300,  450,  1000,              // active powers, /1000
    10,    20,   30,   60,                // reactive powers, /1000
    1234,  2345, 3456, 7035,              // apparent powers, /1000
    999,                                  // power factor, /1000
    5000,                                 // frequency, /100
};
const std::vector<uint16_t> kEnergy = {
    1,     0,      // forward: 65536 -> 65
    65535, 0,      // reverse: -65536 -> -65
    0,     999,    // inductive: 999 -> 0
    1,     34464,  // capacitive: 100000 -> 100
};

// jsoncpp's compact writer: keys sorted by their UTF-8 bytes, non-ASCII
// characters escaped, reals with 17 significant digits. Written out here, key
// by key, as the oracle of the text the host receives.
const std::string kMarch9thText =
    "{"
    "\"AB\\u76f8\\u7ebf\\u7535\\u538b\":381.10000610351562,"           // AB相线电压
    "\"A\\u76f8\\u65e0\\u529f\\u529f\\u7387\":0.0099999997764825821,"  // A相无功功率
    "\"A\\u76f8\\u6709\\u529f\\u529f\\u7387\":65.535003662109375,"     // A相有功功率
    "\"A\\u76f8\\u7535\\u538b\":220.10000610351562,"                   // A相电压
    "\"A\\u76f8\\u7535\\u6d41\":0.99800002574920654,"                  // A相电流
    "\"A\\u76f8\\u89c6\\u5728\\u529f\\u7387\":1.2339999675750732,"     // A相视在功率
    "\"BC\\u76f8\\u7ebf\\u7535\\u538b\":382.0,"                        // BC相线电压
    "\"B\\u76f8\\u65e0\\u529f\\u529f\\u7387\":0.019999999552965164,"   // B相无功功率
    "\"B\\u76f8\\u6709\\u529f\\u529f\\u7387\":0.30000001192092896,"    // B相有功功率
    "\"B\\u76f8\\u7535\\u538b\":220.5,"                                // B相电压
    "\"B\\u76f8\\u7535\\u6d41\":1.5,"                                  // B相电流
    "\"B\\u76f8\\u89c6\\u5728\\u529f\\u7387\":2.3450000286102295,"     // B相视在功率
    "\"CA\\u76f8\\u7ebf\\u7535\\u538b\":380.5,"                        // CA相线电压
    "\"C\\u76f8\\u65e0\\u529f\\u529f\\u7387\":0.029999999329447746,"   // C相无功功率
    "\"C\\u76f8\\u6709\\u529f\\u529f\\u7387\":0.44999998807907104,"    // C相有功功率
    "\"C\\u76f8\\u7535\\u538b\":219.89999389648438,"                   // C相电压
    "\"C\\u76f8\\u7535\\u6d41\":2.0,"                                  // C相电流
    "\"C\\u76f8\\u89c6\\u5728\\u529f\\u7387\":3.4560000896453857,"     // C相视在功率
    "\"\\u53cd\\u5411\\u6709\\u529f\\u7535\\u80fd\":-65,"              // 反向有功电能
    "\"\\u5bb9\\u6027\\u65e0\\u529f\\u7535\\u80fd\":100,"              // 容性无功电能
    "\"\\u603b\\u529f\\u7387\\u56e0\\u6570\":0.99900001287460327,"     // 总功率因数
    "\"\\u603b\\u65e0\\u529f\\u529f\\u7387\":0.059999998658895493,"    // 总无功功率
    "\"\\u603b\\u6709\\u529f\\u529f\\u7387\":1.0,"                     // 总有功功率
    "\"\\u603b\\u89c6\\u5728\\u529f\\u7387\":7.0349998474121094,"      // 总视在功率
    "\"\\u611f\\u6027\\u65e0\\u529f\\u7535\\u80fd\":0,"                // 感性无功电能
    "\"\\u66f4\\u65b0\\u65f6\\u95f4\":\"2024-3-9 7:5:0\","             // 更新时间
    "\"\\u6b63\\u5411\\u6709\\u529f\\u7535\\u80fd\":65,"               // 正向有功电能
    "\"\\u7535\\u538b\\u9891\\u7387\":50.0"                            // 电压频率
    "}\n";

// The keys as the host reads them, in register order: stated here on their
// own, as the oracle of the plug-in's table (pk36/snapshot_keys.h).
const char* const kScaledKeys[] = {
    "A相电压",     "B相电压",     "C相电压",     "AB相线电压",  "BC相线电压",  "CA相线电压",
    "A相电流",     "B相电流",     "C相电流",     "A相有功功率", "B相有功功率", "C相有功功率",
    "总有功功率",  "A相无功功率", "B相无功功率", "C相无功功率", "总无功功率",  "A相视在功率",
    "B相视在功率", "C相视在功率", "总视在功率",  "总功率因数",  "电压频率",
};
const char* const kEnergyKeys[] = {"正向有功电能", "反向有功电能", "感性无功电能", "容性无功电能"};

// The compact text of a snapshot, as the host receives it.
std::string compact_text(const Json::Value& snapshot) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  return writer.write(snapshot);
}

// Every key above at zero, of its own type, and the all-zero time.
std::string all_zero_text() {
  Json::Value zero(Json::objectValue);
  for (const char* key : kScaledKeys) zero[key] = 0.0;
  for (const char* key : kEnergyKeys) zero[key] = 0;
  zero["更新时间"] = "0-0-0 0:0:0";
  return compact_text(zero);
}

using SnapshotTest = MeterTest;

TEST_F(SnapshotTest, IsNullBeforeAnyRound) {
  EXPECT_EQ(snapshot_text(), "null\n");
  EXPECT_TRUE(snapshot_ref()->isNull());
  EXPECT_EQ(snapshot_text(), "null\n");
}

TEST_F(SnapshotTest, TextOfAFixedRecord) {
  round_at(kMainBlock, kEnergy, kMarch9th);
  EXPECT_EQ(snapshot_text(), kMarch9thText);
  // No round in between: the same text again.
  EXPECT_EQ(snapshot_text(), kMarch9thText);
}

// The stored values are the single-precision quotients, widened.
TEST_F(SnapshotTest, StoredValuesOfAFixedRecord) {
  round_at(kMainBlock, kEnergy, kMarch9th);
  const Json::Value& snapshot = *snapshot_ref();
  ASSERT_TRUE(snapshot.isObject());
  EXPECT_EQ(snapshot.size(), 28u);
  for (const char* key : kScaledKeys) EXPECT_EQ(snapshot[key].type(), Json::realValue) << key;
  for (const char* key : kEnergyKeys) EXPECT_EQ(snapshot[key].type(), Json::intValue) << key;
  EXPECT_EQ(snapshot["A相电压"].asDouble(), 220.100006103515625);
  EXPECT_EQ(snapshot["B相电压"].asDouble(), 220.5);
  EXPECT_EQ(snapshot["A相电流"].asDouble(), 0.99800002574920654296875);
  EXPECT_EQ(snapshot["A相有功功率"].asDouble(), 65.535003662109375);
  EXPECT_EQ(snapshot["反向有功电能"].asInt(), -65);
  EXPECT_EQ(snapshot["更新时间"].asString(), "2024-3-9 7:5:0");
}

// A fresh record is all zeros; once last_update_ moves it is built like any
// other.
TEST_F(SnapshotTest, TextOfTheAllZeroRecord) {
  pk36().last_update_ = local_now();
  EXPECT_EQ(snapshot_text(), all_zero_text());
}

struct Scaled : NamedRow {
  uint16_t raw;
  double by_10, by_1000, by_100;
};

using ScaledValueTest = RowTest<MeterTest, Scaled>;

TEST_P(ScaledValueTest, IsTheSinglePrecisionQuotient) {
  const Scaled& c = GetParam();
  round_at(std::vector<uint16_t>(23, c.raw), std::vector<uint16_t>(8, 0), kMarch9th);
  const Json::Value& snapshot = *snapshot_ref();
  for (int i = 0; i < 23; ++i) {
    const double expected = i < 6 ? c.by_10 : i < 22 ? c.by_1000 : c.by_100;
    EXPECT_EQ(snapshot[kScaledKeys[i]].asDouble(), expected) << kScaledKeys[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Raw, ScaledValueTest,
    ::testing::Values(Scaled{"raw_2201", 2201, 220.100006103515625, 2.2009999752044677734375,
                             22.0100002288818359375},
                      Scaled{"raw_2205", 2205, 220.5, 2.2049999237060546875, 22.049999237060546875},
                      Scaled{"raw_998", 998, 99.8000030517578125, 0.99800002574920654296875,
                             9.979999542236328125},
                      // Never taken as signed.
                      Scaled{"raw_65535", 65535, 6553.5, 65.535003662109375, 655.3499755859375},
                      Scaled{"raw_1", 1, 0.100000001490116119384765625,
                             0.001000000047497451305389404296875, 0.00999999977648258209228515625},
                      Scaled{"raw_0", 0, 0.0, 0.0, 0.0}),
    RowName());

struct Energy : NamedRow {
  uint16_t high, low;
  int expected;
};

using EnergyValueTest = RowTest<MeterTest, Energy>;

TEST_P(EnergyValueTest, IsTheSignedCounterInWholeUnits) {
  const Energy& c = GetParam();
  const std::vector<uint16_t> energy = {c.high, c.low, c.high, c.low, c.high, c.low, c.high, c.low};
  round_at(std::vector<uint16_t>(23, 0), energy, kMarch9th);
  const Json::Value& snapshot = *snapshot_ref();
  for (const char* key : kEnergyKeys) {
    EXPECT_EQ(snapshot[key].type(), Json::intValue) << key;
    EXPECT_EQ(snapshot[key].asInt(), c.expected) << key;
  }
}

INSTANTIATE_TEST_SUITE_P(Words, EnergyValueTest,
                         ::testing::Values(Energy{"under_one_unit", 0, 999, 0},
                                           Energy{"one_unit", 0, 1000, 1},
                                           Energy{"high_word_one", 1, 0, 65},
                                           Energy{"minus_one_raw", 65535, 65535, 0},
                                           Energy{"high_word_minus_one", 65535, 0, -65},
                                           Energy{"minus_one_unit", 65535, 64536, -1},
                                           Energy{"most_negative", 32768, 0, -2147483},
                                           Energy{"most_positive", 32767, 65535, 2147483}),
                         RowName());

struct TimeText : NamedRow {
  ttime when;
  const char* text;
};

using TimeTextTest = RowTest<MeterTest, TimeText>;

TEST_P(TimeTextTest, HasNoLeadingZeros) {
  round_at(kMainBlock, kEnergy, GetParam().when);
  EXPECT_EQ((*snapshot_ref())["更新时间"].asString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Times, TimeTextTest,
    ::testing::Values(TimeText{"single_digits", {2024, 3, 9, 7, 5, 0}, "2024-3-9 7:5:0"},
                      TimeText{"two_digits", {2024, 12, 31, 23, 59, 59}, "2024-12-31 23:59:59"},
                      TimeText{"all_zero", {0, 0, 0, 0, 0, 0}, "0-0-0 0:0:0"},
                      TimeText{
                          "widest", {65535, 255, 255, 255, 255, 255}, "65535-255-255 255:255:255"}),
    RowName());

TEST_F(SnapshotTest, NotRebuiltWhileTheStampStays) {
  round_at(kMainBlock, kEnergy, kMarch9th);
  Json::Value* snapshot = snapshot_ref();
  (*snapshot)["A相电压"] = 1.5;

  EXPECT_NE(snapshot_text().find("\"A\\u76f8\\u7535\\u538b\":1.5,"), std::string::npos);
  EXPECT_EQ(snapshot_ref(), snapshot);
  EXPECT_EQ((*snapshot)["A相电压"].asDouble(), 1.5);
}

TEST_F(SnapshotTest, RebuiltInPlaceWhenTheStampMovesEvenWithTheSameValues) {
  round_at(kMainBlock, kEnergy, kMarch9th);
  Json::Value* snapshot = snapshot_ref();
  (*snapshot)["A相电压"] = 1.5;
  (*snapshot)["更新时间"] = "stale";

  pk36().last_update_ += seconds(1);
  EXPECT_EQ(snapshot_text(), kMarch9thText);
  EXPECT_EQ(snapshot_ref(), snapshot);
  EXPECT_EQ(snapshot->size(), 28u);
}

// The time stamp has whole seconds: a second round within the same second
// leaves it where it was, so the object keeps the first round's values until
// the stamp moves.
TEST_F(SnapshotTest, TwoRoundsInOneSecondBuildOnce) {
  const std::vector<uint16_t> other(23, 3000);
  for (int attempt = 0; attempt < 20; ++attempt) {
    poll_round(kMainBlock, kEnergy);
    const boost::posix_time::ptime first = pk36().last_update_;
    const std::string first_text = snapshot_text();
    poll_round(other, kEnergy);
    if (pk36().last_update_ != first) continue;  // the second ticked in between

    EXPECT_EQ(snapshot_text(), first_text);
    pk36().last_update_ -= hours(1);
    EXPECT_NE(snapshot_text(), first_text);
    EXPECT_EQ((*snapshot_ref())["A相电压"].asDouble(), 300.0);
    return;
  }
  FAIL() << "no two rounds fell within one second";
}

}  // namespace
