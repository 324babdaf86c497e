/*
 * Pins down how Get_Value refuses a query and what a round does at its threshold check. The
 * refusal depends on the device's state: no completed round comes first, then the age of
 * last_update_, and only fresh data gets the answer that the variable is not supported. The
 * fixture turns the exception into its text and moves the stamp to set an age. The later tests
 * steer the batch result through the recording host and read the order of events from it.
 */
#include <climits>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "support/meter_helpers.h"
#include "support/named_rows.h"

namespace {

using boost::posix_time::seconds;
using Events = std::vector<std::string>;

// In English: data not ready, data timed out, variable not supported. The tests compare the whole
// text, so a change of wording in the driver has to be repeated here.
const char kNotReady[] = "数据未就绪";
const char kTimedOut[] = "数据已超时";
const char kNotSupported[] = "不支持变量";

class ValueQueryTest : public MeterTest {
 protected:
  // The message Get_Value fails with; it never returns a value.
  std::string message(unsigned int index = 0, const std::string& name = "A相电压") {
    // Only std::out_of_range is caught; another exception type escapes and fails the test. If a
    // value comes back, the failure is recorded and the empty string returned matches none of the
    // expected messages.
    try {
      const double value = device->Get_Value(index, name);
      ADD_FAILURE() << "Get_Value returned " << value;
    } catch (const std::out_of_range& e) {
      return e.what();
    }
    return "";
  }

  // The message when the last round is `age` seconds old. The device reads
  // the clock itself, so a query that straddles a change of second is
  // repeated.
  std::string message_at_age(long age) {
    // With an age of 60, a tick between the two clock readings would make the device see 61 and
    // answer with a time-out. Equal readings before and after show that the query ran within one
    // second.
    for (;;) {
      const boost::posix_time::ptime now = local_now();
      pk36().last_update_ = now - seconds(age);
      const std::string text = message();
      if (local_now() == now) return text;
    }
  }

  void round() { poll_round(counting(1, 23), counting(101, 8)); }
};

// Index and name vary, from empty to out of range, to show that neither matters before the first
// round.
TEST_F(ValueQueryTest, NotReadyOnANewDevice) {
  EXPECT_EQ(message(0, ""), kNotReady);
  EXPECT_EQ(message(1, "A相电压"), kNotReady);
  EXPECT_EQ(message(UINT_MAX, "no such value"), kNotReady);
}

// Readiness is decided first, whatever the stamp says.
TEST_F(ValueQueryTest, NotReadyWithAFreshStampButNoRound) {
  EXPECT_EQ(message_at_age(0), kNotReady);
}

TEST_F(ValueQueryTest, NotSupportedRightAfterARound) {
  round();
  EXPECT_EQ(message(0, ""), kNotSupported);
  EXPECT_EQ(message(1, "A相电压"), kNotSupported);
  EXPECT_EQ(message(27, "更新时间"), kNotSupported);
}

// A negative age puts the stamp ahead of the clock: -1 sets last_update_ to one second from now.
struct Age : NamedRow {
  long seconds;
  const char* message;
};

using AgeTest = RowTest<ValueQueryTest, Age>;

TEST_P(AgeTest, OlderThanAMinuteIsTimedOut) {
  round();
  EXPECT_EQ(message_at_age(GetParam().seconds), GetParam().message);
}

// The limit is exclusive: 60 seconds still counts as fresh and 61 does not. Stamps in the future
// count as fresh too.
INSTANTIATE_TEST_SUITE_P(Seconds, AgeTest,
                         ::testing::Values(Age{"now", 0, kNotSupported},
                                           Age{"a_minute", 60, kNotSupported},
                                           Age{"a_minute_and_a_second", 61, kTimedOut},
                                           Age{"a_day", 86400, kTimedOut},
                                           // The clock was set back after the round.
                                           Age{"a_second_ahead", -1, kNotSupported},
                                           Age{"an_hour_ahead", -3600, kNotSupported}),
                         RowName());

// The second round has to replace the stamp that message_at_age moved back by 61 seconds. The last
// query therefore uses plain message(), which leaves the round's own stamp in place.
TEST_F(ValueQueryTest, ANewRoundMakesTheDataFreshAgain) {
  round();
  EXPECT_EQ(message_at_age(61), kTimedOut);
  round();
  EXPECT_EQ(message(), kNotSupported);
}

// A cached record completes a round at the current time.
TEST_F(ValueQueryTest, NotSupportedAfterACacheLoad) {
  const std::vector<unsigned char> cached(sizeof(PK36_Data_t), 0x5A);
  ASSERT_EQ(device->LoadFromCache(cached.data(), static_cast<int>(cached.size())), 1);
  EXPECT_EQ(message(), kNotSupported);
}

// Data marked ready without a time stamp has no age to trust.
TEST_F(ValueQueryTest, ReadyWithoutAStampIsTimedOut) {
  device->data_ready_ = true;
  EXPECT_EQ(message(), kTimedOut);
}

TEST_F(ValueQueryTest, AQueryChangesNothing) {
  round();
  // Drops the round's events, so whatever is found after the query came from the query.
  host.take_events();
  const std::vector<unsigned char> record = record_bytes();
  const boost::posix_time::ptime stamp = device->last_update_;
  message();
  EXPECT_EQ(host.take_events(), Events{});
  EXPECT_EQ(record_bytes(), record);
  EXPECT_EQ(device->last_update_, stamp);
  EXPECT_TRUE(device->data_ready_);
}

// ---- The threshold hook ----------------------------------------------------

struct Mode : NamedRow {
  int mode;
  bool batch_result;
};

using ThresholdHookTest = RowTest<ValueQueryTest, Mode>;

// Two thresholds are configured and k1 even has a level and a value, yet the batch check receives
// zero entries in every mode listed.
TEST_P(ThresholdHookTest, EveryRoundChecksAnEmptyList) {
  const Mode& c = GetParam();
  const std::string settings = R"({"appSetting":{"b_mode":)" + std::to_string(c.mode) +
                               R"(},"thresholdSetting":{
        "k1":{"SignalName":"Ua","NMAlarmID":1,"ID":2,"SignalNumber":3},
        "k2":{"SignalName":"Ub","NMAlarmID":4,"ID":5,"SignalNumber":6}}})";
  Json::Value value;
  std::istringstream(settings) >> value;
  device->InitSetting(value);
  device->threshold_levels_["k1"] = 5;
  device->threshold_values_["k1"] = 1.0f;
  host.batch_result = c.batch_result;
  // Starts the flag at the opposite of the expected end state, so the final check can't pass on a
  // leftover value. In the quiet rows it starts true and must already be false when the batch
  // check runs; in the alarm rows it starts false and must end true.
  device->alarm_pending_ = !c.batch_result;
  host.take_events();

  round();
  const Events events = host.take_events();
  // Compares the closing four events only; they fix the order in which the batch check comes
  // before the history is saved.
  const Events tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (Events{"Reset", "out: rvSize is 0", "DoBatchCheckThreshold(0)",
                          "SaveDeviceHistory(73)"}));
  EXPECT_EQ(host.alarm_pending_at_batch, std::vector<bool>{false});
  EXPECT_EQ(device->alarm_pending_, c.batch_result);
  EXPECT_TRUE(device->rule_values_.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ThresholdHookTest,
                         ::testing::Values(Mode{"mode_1_quiet", 1, false},
                                           Mode{"mode_2_alarm", 2, true},
                                           Mode{"mode_3_quiet", 3, false},
                                           Mode{"mode_3_alarm", 3, true},
                                           Mode{"mode_7_alarm", 7, true}),
                         RowName());

// Called on its own, the hook leaves everything as it was.
TEST_F(ValueQueryTest, ThresholdHookTouchesNothing) {
  round();
  host.take_events();
  // An entry in the list and a raised flag make a hook that clears either one visible. An empty
  // list and a lowered flag would look the same before and after.
  device->rule_values_.push_back(rule_value{});
  device->alarm_pending_ = true;
  DeviceInternals::mode(pk36()) = 3;
  const std::vector<unsigned char> record = record_bytes();

  pk36().RunCheckThreshold();
  EXPECT_EQ(device->rule_values_.size(), 1u);
  EXPECT_TRUE(device->alarm_pending_);
  EXPECT_EQ(record_bytes(), record);
  EXPECT_EQ(host.take_events(), Events{});
}

}  // namespace
