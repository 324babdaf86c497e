// What the tool makes of the device's snapshot text.

#include "pk36_poll/readings/readings.h"

#include <string>

#include <gtest/gtest.h>

using namespace pk36poll;

namespace {

struct TimeCase {
  const char* device;  // the device's own text
  const char* shown;   // what a person is shown
};

TEST(PaddedTime, EveryTimeIsShownInOneZeroPaddedForm) {
  const TimeCase cases[] = {
      {"2024-3-9 7:5:0", "2024-03-09 07:05:00"},
      {"2026-12-18 21:9:41", "2026-12-18 21:09:41"},
      {"2026-12-18 21:19:41", "2026-12-18 21:19:41"},
      {"0-0-0 0:0:0", "0000-00-00 00:00:00"},
      // Not the device's form: shown as it came.
      {"", ""},
      {"yesterday", "yesterday"},
      {"2024-3-9 7:5:0 extra", "2024-3-9 7:5:0 extra"},
      {"2024-3-9", "2024-3-9"},
  };
  for (const TimeCase& c : cases) EXPECT_EQ(padded_time(c.device), c.shown) << c.device;
}

TEST(ParseSnapshot, TheUpdateTimeIsPaddedAndTheValuesKept) {
  std::string text = "{";
  for (const MeterValue& v : kMeterValues) {
    text += std::string("\"") + v.key + "\":" + std::to_string(v.register_number) + ",";
  }
  text += "\"\u66f4\u65b0\u65f6\u95f4\":\"2026-12-18 5:4:3\"}";
  Readings readings;
  std::string error;
  ASSERT_TRUE(parse_snapshot(text, readings, error)) << error;
  EXPECT_EQ(readings.updated, "2026-12-18 05:04:03");
  EXPECT_EQ(readings.at(reg::kFrequency), reg::kFrequency);
}

}  // namespace
