// The 73-byte record as bytes: where each meter register lands, the data id,
// and the date-time group filled from the host's calendar record.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "simhost/calendar.h"
#include "support/bytes.h"
#include "support/device_fixture.h"
#include "support/named_rows.h"

namespace {

// Register n is stored at byte 4 + 2 * (n - 70), so 70 is at 4, 92 at 48 and 100 at 64. The main
// block ends with register 92 and the energy block starts at 93.
constexpr int kFirstRegister = 70;
constexpr int kMainCount = 23;
constexpr int kEnergyCount = 8;
constexpr int kRegisterCount = kMainCount + kEnergyCount;

// Each test gets a new device and host. round_with expects exactly one sent record, so a test can
// call it once, before any other round.
class RecordLayoutTest : public DeviceTest {
 protected:
  // Runs a round in which register n (70..100) holds values[n - 70]; returns
  // the record the host received.
  Bytes round_with(const std::vector<uint16_t>& values) {
    // values must hold all 31 registers: the first 23 form the main reply and the other 8 the
    // energy reply. With fewer than 23 the iterators would run past the end.
    const std::vector<uint16_t> main_block(values.begin(), values.begin() + kMainCount);
    const std::vector<uint16_t> energy(values.begin() + kMainCount, values.end());
    poll_round(main_block, energy);
    EXPECT_EQ(host.sent_records.size(), 1u);
    // A fatal assertion cannot be used in a function that returns a value. An empty result stands
    // for a round that sent nothing, and the size checks in the callers stop there.
    return host.sent_records.empty() ? Bytes() : host.sent_records.back();
  }
};

TEST_F(RecordLayoutTest, EveryRegisterLandsLittleEndianInRegisterOrder) {
  std::vector<uint16_t> values(kRegisterCount);
  for (int i = 0; i < kRegisterCount; ++i) {
    // Builds the register number into its value, so no two registers share one. Register 70 is
    // 0x46 and gives 0xC465, expected as bytes 65 C4.
    values[i] = static_cast<uint16_t>(0xC000 | ((kFirstRegister + i) << 4) | 0x5);
  }
  const Bytes record = round_with(values);
  ASSERT_EQ(record.size(), 73u);
  for (int i = 0; i < kRegisterCount; ++i) {
    const std::size_t offset = 4 + 2 * static_cast<std::size_t>(i);
    // The expected bytes are worked out by shifting, low byte first, so they do not depend on the
    // byte order of the machine running the test.
    const Bytes expected = {static_cast<unsigned char>(values[i] & 0xFF),
                            static_cast<unsigned char>(values[i] >> 8)};
    EXPECT_EQ(slice(record, offset, offset + 2), expected) << "register " << kFirstRegister + i;
  }
  // The device's own record and the history hold the same bytes.
  EXPECT_EQ(record, record_bytes());
  ASSERT_EQ(host.history.size(), 1u);
  EXPECT_EQ(host.history[0], record);
}

struct RegisterExample : NamedRow {
  int register_number;
  uint16_t value;
  std::size_t offset;
  Bytes bytes;
};

using RegisterExampleTest = RowTest<RecordLayoutTest, RegisterExample>;

TEST_P(RegisterExampleTest, StoresTheRawValue) {
  const RegisterExample& c = GetParam();
  std::vector<uint16_t> values(kRegisterCount, 0);
  // The other registers stay zero, so the value is found at the given offset only if it was stored
  // for this register.
  values[c.register_number - kFirstRegister] = c.value;
  const Bytes record = round_with(values);
  ASSERT_EQ(record.size(), 73u);
  EXPECT_EQ(slice(record, c.offset, c.offset + 2), c.bytes);

  uint16_t stored;
  // Copies the two bytes out because a pointer into a byte buffer may not be read as a uint16_t.
  // Getting the value back shows that the record's byte order is also the machine's own.
  std::memcpy(&stored, record.data() + c.offset, sizeof(stored));
  EXPECT_EQ(stored, c.value);
}

// Offsets and bytes are worked out by hand: 2301 is 0x08FD and is stored as FD 08. Within a word
// the low byte comes first, but of an energy pair the high word does: 93 at byte 50, 94 at byte
// 52. The 65535 rows show that nothing is scaled or clipped.
INSTANTIATE_TEST_SUITE_P(
    Examples, RegisterExampleTest,
    ::testing::Values(RegisterExample{"PhaseAVoltage2301", 70, 2301, 4, {0xFD, 0x08}},
                      RegisterExample{"PhaseAVoltageAllOnes", 70, 65535, 4, {0xFF, 0xFF}},
                      RegisterExample{"FrequencyAllOnes", 92, 65535, 48, {0xFF, 0xFF}},
                      RegisterExample{"ForwardEnergyHigh", 93, 1, 50, {0x01, 0x00}},
                      RegisterExample{"ForwardEnergyLow", 94, 2, 52, {0x02, 0x00}},
                      RegisterExample{"CapacitiveEnergyLow", 100, 65535, 64, {0xFF, 0xFF}}),
    RowName());

TEST_F(RecordLayoutTest, RoundTimeComesFromTheHostsCalendar) {
  const ttime march_9 = {2024, 3, 9, 7, 5, 0};
  // The override must be in place before the round runs, because the time is written when the
  // round completes. It lasts until the end of the test.
  simhost::ScopedCalendar calendar(march_9);
  const Bytes record = round_with(std::vector<uint16_t>(kRegisterCount, 0));
  // The year takes two bytes, low byte first, so 2024, or 0x07E8, becomes E8 07. Month, day, hour,
  // minute and second take one byte each, seven in all.
  const Bytes expected = {0xE8, 0x07, 0x03, 0x09, 0x07, 0x05, 0x00};
  EXPECT_EQ(slice(record, 66, 73), expected);
  EXPECT_EQ(slice(record_bytes(), 66, 73), expected);
  ASSERT_EQ(host.history.size(), 1u);
  EXPECT_EQ(slice(host.history[0], 66, 73), expected);
}

TEST_F(RecordLayoutTest, DataIdIsZeroUntilTheSettingsAreApplied) {
  // Changing the member does not touch the record. The first round therefore still sends zeros,
  // although the id is already set.
  device->data_id_ = 0x01020304;
  device->RoundDone();
  ASSERT_EQ(host.sent_records.size(), 1u);
  EXPECT_EQ(slice(host.sent_records[0], 0, 4), (Bytes{0, 0, 0, 0}));

  // An empty settings object is enough: the id comes from the device's member and not from a key
  // in the settings.
  device->InitSetting(Json::Value(Json::objectValue));
  device->RoundDone();
  ASSERT_EQ(host.sent_records.size(), 2u);
  EXPECT_EQ(slice(host.sent_records[1], 0, 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
}

// --- The stand-in host's calendar record -------------------------------------

struct CalendarCase : NamedRow {
  boost::posix_time::ptime time;
  Bytes bytes;
};

using GetTtimeTest = RowTest<::testing::Test, CalendarCase>;

// Calls the conversion alone, without a device, which is why the fixture is the plain test base.
TEST_P(GetTtimeTest, FullYearAndMonthFromOne) {
  EXPECT_EQ(calendar_bytes(get_ttime(GetParam().time)), GetParam().bytes);
}

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// Years are stored whole and months start at 1, unlike in std::tm: 1999 is 0x07CF and December is
// 0C. A time that is not a date gives seven zero bytes and no exception.
INSTANTIATE_TEST_SUITE_P(
    Dates, GetTtimeTest,
    ::testing::Values(CalendarCase{"March9th2024",
                                   ptime(date(2024, 3, 9), hours(7) + minutes(5)),
                                   {0xE8, 0x07, 0x03, 0x09, 0x07, 0x05, 0x00}},
                      CalendarCase{"NewYear2000",
                                   ptime(date(2000, 1, 1)),
                                   {0xD0, 0x07, 0x01, 0x01, 0x00, 0x00, 0x00}},
                      CalendarCase{"LastSecondOf1999",
                                   ptime(date(1999, 12, 31), hours(23) + minutes(59) + seconds(59)),
                                   {0xCF, 0x07, 0x0C, 0x1F, 0x17, 0x3B, 0x3B}},
                      CalendarCase{"NotADateTime", ptime(), {0, 0, 0, 0, 0, 0, 0}}),
    RowName());

TEST(CalendarOverrideTest, FixesTheResultUntilReleased) {
  const ptime noon(date(2030, 6, 15), hours(12));
  {
    const ttime fixed = {2024, 3, 9, 7, 5, 0};
    simhost::ScopedCalendar calendar(fixed);
    // The argument is ignored while the override lives: noon in 2030 goes in and the fixed 2024
    // time comes out.
    EXPECT_EQ(calendar_bytes(get_ttime(noon)), calendar_bytes(fixed));
  }
  // The override ended with the block, so the same argument is converted again: 2030 is 0x07EE,
  // the 15th is 0F and noon is 0C.
  EXPECT_EQ(calendar_bytes(get_ttime(noon)), (Bytes{0xEE, 0x07, 0x06, 0x0F, 0x0C, 0x00, 0x00}));
}

}  // namespace
