// The I/O-control requests the tool makes of the real plug-in: the
// snapshot, read with one request, and a register write, whose outcome
// follows the meter's echo.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36_poll/run/device_commands.h"
#include "simhost/device_host.h"
#include "testing/scripted_line.h"

using namespace pk36poll;
using namespace simhost;

namespace {

using DeviceCommandsTest = ScriptedHostTest;

// The first buffer holds the whole text: one request per snapshot.
TEST_F(DeviceCommandsTest, SnapshotIsReadWithOneRequest) {
  ASSERT_TRUE(host.poll_round());
  // Drops what the round itself logged, so the count below covers read_snapshot alone.
  capture.take_lines();
  const std::string text = read_snapshot(host);
  // A long text gives the single request its meaning: a short one would fit a small buffer anyway.
  ASSERT_GT(text.size(), 1024u);
  const std::vector<std::string> out = capture.take_lines();
  EXPECT_EQ(std::count(out.begin(), out.end(), "PK36::DeviceIoControl 801"), 1);
}

// Runs one round on scripted replies and looks for a known value in the snapshot's text.
TEST_F(DeviceCommandsTest, SnapshotOfACompletedRoundCarriesTheMetersValues) {
  // The round makes two reads, answered in this order. In the second, the leading 1, 0 is a 32-bit
  // energy, high word first: 1 * 65536 + 0 = 65536 Wh, shown as whole kWh, 65.
  line.script = {Reply::registers_read(std::vector<uint16_t>(23, 2301)),
                 Reply::registers_read({1, 0, 0, 999, 0, 0, 0, 0})};
  ASSERT_TRUE(host.poll_round());
  const std::string text = read_snapshot(host);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The doubled backslashes search for the key in its escaped form, as the snapshot carries it.
  // The comma after 65 rules out 65.5 or 650.
  EXPECT_NE(text.find("\"\\u6b63\\u5411\\u6709\\u529f\\u7535\\u80fd\":65,"), std::string::npos)
      << "forward active energy of 65536 Wh is 65 kWh: " << text;
}

// One write, the reply scripted for it, and the outcome and detail text expected in return. The
// detail is compared whole, and is empty for a confirmed write.
struct WriteCase {
  const char* name;
  WriteRequest write;
  Reply reply;
  WriteOutcome outcome;
  const char* detail;
};

// GoogleTest finds this by argument type and prints the case's name in failures, instead of the
// struct's raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// Adds the case parameter to the scripted host, so each case starts with a fresh fixture.
class WriteTest : public DeviceCommandsTest, public ::testing::WithParamInterface<WriteCase> {};

// What the meter echoes decides the outcome the device reports back.
INSTANTIATE_TEST_SUITE_P(
    Replies, WriteTest,
    ::testing::Values(WriteCase{"SingleEchoed",
                                {40, {2300}, false, "40=2300"},
                                Reply::write_echo(40, 2300),
                                WriteOutcome::kConfirmed,
                                ""},
                      WriteCase{"SingleEchoedOtherValue",
                                {40, {2300}, false, "40=2300"},
                                Reply::write_echo(40, 2200),
                                WriteOutcome::kNotConfirmed,
                                "the meter echoed 2200 at register 40 for 2300 at 40"},
                      WriteCase{"MultipleEchoedCount",
                                {40, {1, 2, 3}, true, "40=1,2,3"},
                                Reply::write_echo(40, 3),
                                WriteOutcome::kConfirmed,
                                ""},
                      WriteCase{"MultipleEchoedOtherCount",
                                {40, {1, 2, 3}, true, "40=1,2,3"},
                                Reply::write_echo(40, 2),
                                WriteOutcome::kNotConfirmed,
                                "the meter echoed 2 registers at 40 for 3 at 40"},
                      WriteCase{"Refused",
                                {40, {5}, false, "40=5"},
                                Reply::refused(2),
                                WriteOutcome::kRefused,
                                "exception 2 (illegal data address)"},
                      WriteCase{"NoAnswer",
                                {40, {5}, false, "40=5"},
                                Reply::failure("no answer within 50 ms"),
                                WriteOutcome::kNoAnswer,
                                "write of register 40: no answer within 50 ms"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// Sends one write against one scripted reply, then checks both what went out on the line and what
// came back to the caller. The echo of a single write carries the value, that of a multiple write
// only the count: 1,2,3 is confirmed by an echo of 3, while an echo of 2 leaves it unconfirmed.
TEST_P(WriteTest, OutcomeFollowsTheMetersEcho) {
  const WriteCase& c = GetParam();
  line.script = {c.reply};
  const WriteResult result = run_write(host, c.write);

  // Exactly one request also shows that a refused or unanswered write is not sent again. The
  // assertion stops the test here, before requests[0] is read from an empty list.
  ASSERT_EQ(line.requests.size(), 1u);
  const Request& sent = line.requests[0];
  // The multiple flag, not the number of values, is what the cases expect to choose the kind of
  // request.
  EXPECT_EQ(sent.kind, c.write.multiple ? Request::Kind::kWriteMany : Request::Kind::kWriteOne);
  EXPECT_EQ(sent.address, c.write.address);
  EXPECT_EQ(sent.values, c.write.values);
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.detail, c.detail);
}

}  // namespace
