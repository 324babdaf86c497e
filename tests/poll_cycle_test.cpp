/*
 * Plays the host's side of the polling protocol, in which the code in request_ decides how the
 * next reply is read. RefreshStatus requests the main block, the reply to it requests the energy
 * block, and the reply to that completes the round. A write command puts its own code in request_,
 * and the next reply is then compared with what was written instead of being stored. Tests drain
 * the host's event log before the step under test, so an expected list holds just what that step
 * caused.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/control_codes.h"
#include "support/meter_helpers.h"
#include "support/named_rows.h"

namespace {

using Events = std::vector<std::string>;
using pk36::CMD_WRITE_REGISTER;
using pk36::CMD_WRITE_REGISTERS;
using pk36::WRITE_CONFIRMED;
using pk36::WRITE_NOT_CONFIRMED;
using pk36::WRITE_PENDING;

// Ranges are half-open and each register takes two bytes: 4 + 2 * 23 = 50 and 50 + 2 * 8 = 66. The
// data id lies before them and the time group after.
constexpr std::size_t kMainFrom = 4, kMainTo = 50;       // record bytes of registers 70..92
constexpr std::size_t kEnergyFrom = 50, kEnergyTo = 66;  // registers 93..100

using PollCycleTest = MeterTest;

TEST_F(PollCycleTest, FullRoundAsTheHostSeesIt) {
  const std::vector<unsigned char> before = record_bytes();

  EXPECT_EQ(device->RefreshStatus(), 1);
  EXPECT_EQ(device->request_, pk36::REQ_MAIN_BLOCK);
  EXPECT_EQ(host.take_events(), (Events{"RefreshStatus", "read(70,23)"}));

  EXPECT_EQ(reply(counting(1, 23)), 1);
  EXPECT_EQ(device->request_, pk36::REQ_ENERGY_BLOCK);
  EXPECT_EQ(host.take_events(), (Events{"read(93,8)"}));
  std::vector<unsigned char> record = record_bytes();
  EXPECT_EQ(words(record, kMainFrom, kMainTo), counting(1, 23));
  // The first reply must leave everything from byte 50 on alone, including the time, which is set
  // only when the round completes.
  EXPECT_EQ(slice(record, kEnergyFrom, 73), slice(before, kEnergyFrom, 73));

  EXPECT_EQ(reply(counting(101, 8)), 0);
  // The code is not cleared at the end of a round, so a further reply is still read as an energy
  // block.
  EXPECT_EQ(device->request_, pk36::REQ_ENERGY_BLOCK);
  EXPECT_EQ(host.take_events(), (Events{"SendSP(5156,73,false)", "Reset", "out: rvSize is 0",
                                        "DoBatchCheckThreshold(0)", "SaveDeviceHistory(73)"}));
  record = record_bytes();
  EXPECT_EQ(words(record, kMainFrom, kMainTo), counting(1, 23));
  EXPECT_EQ(words(record, kEnergyFrom, kEnergyTo), counting(101, 8));
  ASSERT_EQ(host.sent_records.size(), 1u);
  EXPECT_EQ(host.sent_records[0], record);
}

// The host's array may hold more registers than a block has; each block
// copies only its own.
TEST_F(PollCycleTest, EachReplyCopiesOnlyItsBlock) {
  poll_round(counting(1, 23), counting(101, 8));
  const std::vector<unsigned char> after_round = record_bytes();

  device->RefreshStatus();
  // The block has 23 registers but the array has 40. Copying all of it would write 80 bytes from
  // offset 4, over the energy registers and past the end of the 73-byte record.
  EXPECT_EQ(reply(counting(500, 40)), 1);
  const std::vector<unsigned char> record = record_bytes();
  EXPECT_EQ(words(record, kMainFrom, kMainTo), counting(500, 23));
  EXPECT_EQ(slice(record, kEnergyFrom, 73), slice(after_round, kEnergyFrom, 73));

  EXPECT_EQ(reply(counting(900, 40)), 0);
  EXPECT_EQ(words(record_bytes(), kEnergyFrom, kEnergyTo), counting(900, 8));
}

TEST_F(PollCycleTest, AThirdReplyUnderCode12CompletesAnotherRound) {
  poll_round(counting(1, 23), counting(101, 8));
  host.take_events();

  // No RefreshStatus comes before this reply. The energy words are replaced, the main block keeps
  // its earlier values, and the host gets a second record.
  EXPECT_EQ(reply(counting(201, 8)), 0);
  EXPECT_EQ(device->request_, pk36::REQ_ENERGY_BLOCK);
  EXPECT_EQ(host.take_events(), (Events{"SendSP(5156,73,false)", "Reset", "out: rvSize is 0",
                                        "DoBatchCheckThreshold(0)", "SaveDeviceHistory(73)"}));
  EXPECT_EQ(words(record_bytes(), kEnergyFrom, kEnergyTo), counting(201, 8));
  EXPECT_EQ(words(record_bytes(), kMainFrom, kMainTo), counting(1, 23));
  EXPECT_EQ(host.sent_records.size(), 2u);
}

struct Confirmation : NamedRow {
  int code;
  // The first word is the register and the rest are values. A single write is confirmed by the
  // value itself, a multiple write by the pair 16 and number of values: {70, 1, 2, 3} expects {16,
  // 3}.
  std::vector<uint16_t> command;  // input words of the write command
  std::vector<uint16_t> reply;
  bool confirmed;  // write_result_ after the reply
};

using WriteConfirmationTest = RowTest<MeterTest, Confirmation>;

TEST_P(WriteConfirmationTest, ComparesTheReplyAndResetsOnce) {
  const Confirmation& c = GetParam();
  // Fills the record with known values first, so a confirmation wrongly stored as measurements
  // would change it.
  poll_round(counting(1, 23), counting(101, 8));
  const std::vector<unsigned char> record = record_bytes();
  const std::vector<unsigned char> in = input_words(c.command);
  int written = -7;
  ASSERT_EQ(ioctl(c.code, in.data(), static_cast<int>(in.size()), nullptr, 0, written), 0);
  host.take_events();

  EXPECT_EQ(reply(c.reply), 0);
  EXPECT_EQ(DeviceInternals::write_result(pk36()),
            c.confirmed ? WRITE_CONFIRMED : WRITE_NOT_CONFIRMED);
  // Reset is the only event whether or not the reply matches: a confirmation sends no record and
  // saves no history.
  EXPECT_EQ(host.take_events(), (Events{"Reset"}));
  EXPECT_EQ(device->request_, c.code);
  EXPECT_EQ(record_bytes(), record);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteConfirmationTest,
    ::testing::Values(
        Confirmation{"single_matching", CMD_WRITE_REGISTER, {70, 4660}, {4660}, true},
        Confirmation{"single_other_value", CMD_WRITE_REGISTER, {70, 4660}, {4661}, false},
        // The reply is unsigned: 65535 is not taken as -1.
        Confirmation{"single_top_value", CMD_WRITE_REGISTER, {70, 65535}, {65535}, true},
        Confirmation{"multi_matching", CMD_WRITE_REGISTERS, {70, 1, 2, 3}, {16, 3}, true},
        Confirmation{"multi_other_count", CMD_WRITE_REGISTERS, {70, 1, 2, 3}, {16, 4}, false},
        Confirmation{"multi_other_function", CMD_WRITE_REGISTERS, {70, 1, 2, 3}, {17, 3}, false},
        Confirmation{"multi_no_function", CMD_WRITE_REGISTERS, {70, 1, 2, 3}, {0, 3}, false}),
    RowName());

using IdleCodeTest = RowTest<MeterTest, int>;

TEST_P(IdleCodeTest, AReplyChangesNothing) {
  poll_round(counting(1, 23), counting(101, 8));
  host.take_events();
  const std::vector<unsigned char> record = record_bytes();
  // The code is set directly, without a request, to reach values that the normal calls would not
  // leave behind.
  device->request_ = GetParam();
  DeviceInternals::write_result(pk36()) = WRITE_CONFIRMED;
  // With 3 expected, a reply starting 16, 17 matches neither kind of write. Were it compared at
  // all, the confirmed result would turn into not confirmed.
  DeviceInternals::write_expect(pk36()) = 3;

  EXPECT_EQ(reply(counting(16, 23)), 1);
  EXPECT_EQ(host.take_events(), Events{});
  EXPECT_EQ(device->request_, GetParam());
  EXPECT_EQ(DeviceInternals::write_result(pk36()), WRITE_CONFIRMED);
  EXPECT_EQ(DeviceInternals::write_expect(pk36()), 3);
  EXPECT_EQ(record_bytes(), record);
}

// The codes include 0, which a fresh device holds, and 13, one above the energy block's 12.
INSTANTIATE_TEST_SUITE_P(Codes, IdleCodeTest, ::testing::Values(310, 320, 0, 999, 13, -1),
                         RowName());

// A new round abandons a write still waiting for its confirmation: the late
// reply is taken as the measurement block.
TEST_F(PollCycleTest, RefreshStatusAbandonsAPendingWrite) {
  const std::vector<unsigned char> in = input_words({70, 4660});
  int written = -7;
  ASSERT_EQ(ioctl(CMD_WRITE_REGISTER, in.data(), 4, nullptr, 0, written), 0);
  host.take_events();

  EXPECT_EQ(device->RefreshStatus(), 1);
  EXPECT_EQ(device->request_, pk36::REQ_MAIN_BLOCK);
  // The word 4660 is exactly what would have confirmed the write. It goes to register 70's place
  // at byte 4 instead, the result stays pending, and the energy block is requested next.
  EXPECT_EQ(reply({4660}), 1);
  EXPECT_EQ(DeviceInternals::write_result(pk36()), WRITE_PENDING);
  EXPECT_EQ(word_at(record_bytes(), 4), 4660);
  EXPECT_EQ(host.take_events(), (Events{"RefreshStatus", "read(70,23)", "read(93,8)"}));
}

}  // namespace
