// The tool's host side against the real plug-in: the order of the
// exchanges, the replies it hands back, what a failed exchange does.

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/pk36_data.h"
#include "pk36_poll/run/device_commands.h"
#include "probes/stdout_capture.h"
#include "simhost/built_plugin.h"
#include "simhost/device_host.h"

using namespace pk36poll;
using namespace simhost;

namespace {

// A line that answers with scripted replies, or with registers numbered
// from 1 when the script has run out, and writes every exchange down.
class ScriptedLine : public Transport {
 public:
  // The request is written down before any reply is chosen, so a scripted failure counts as an
  // exchange as well, and slaves[i] belongs to requests[i].
  Reply exchange(int slave, const Request& request) override {
    slaves.push_back(slave);
    requests.push_back(request);
    // One scripted reply is used up per exchange, in order and without a look at the request, so a
    // script must follow the order of the blocks. A script shorter than the round leaves the
    // remaining reads to the numbered registers.
    if (!script.empty()) {
      Reply reply = script.front();
      script.pop_front();
      return reply;
    }
    // Numbering starts again with each exchange: a read of 8 registers gets 1 to 8, so a value
    // tells its place within its own block, not its register number.
    std::vector<uint16_t> regs(static_cast<std::size_t>(request.count));
    for (std::size_t i = 0; i < regs.size(); ++i) regs[i] = static_cast<uint16_t>(i + 1);
    return Reply::registers_read(regs);
  }
  std::string name() const override { return "scripted"; }

  std::deque<Reply> script;
  std::vector<Request> requests;
  std::vector<int> slaves;
};

// The order of the members matters, since they are built top to bottom and destroyed in reverse:
// the capture is in place before the device is created, and the line exists before the host that
// exchanges through it and outlives it.
class DeviceHostTest : public ::testing::Test {
 protected:
  // Slave 7 is what the recorded exchanges are compared with. The device is configured before a
  // test polls, with an empty JSON object rather than a JSON null.
  DeviceHostTest() : host(simhost::built_plugin().create_device(), line, 7) {
    host.configure(std::nullopt, Json::Value(Json::objectValue));
  }

  StdoutCapture capture;  // the plug-in's diagnostic lines
  ScriptedLine line;
  DeviceHost host;
};

TEST_F(DeviceHostTest, RoundReadsBothBlocksInTurnAndHandsOverOneRecord) {
  ASSERT_TRUE(host.poll_round());

  ASSERT_EQ(line.requests.size(), 2u);
  // The two blocks adjoin: 70 + 23 = 93, so no register is read twice or left out between them.
  EXPECT_EQ(line.requests[0].describe(), "read of 23 registers from 70");
  EXPECT_EQ(line.requests[1].describe(), "read of 8 registers from 93");
  EXPECT_EQ(line.slaves, (std::vector<int>{7, 7}));
  EXPECT_EQ(host.counters().sendsp, 1);
  EXPECT_EQ(host.counters().history, 1);
  // An ASSERT, because the copies below index into the record by field offset and would run
  // outside a shorter one.
  ASSERT_EQ(host.last_record().size(), sizeof(PK36_Data_t));
  // Register 70 is the first of the main block, register 93 the first of
  // the energy block: both answered 1.
  uint16_t volt_a, ep_fwd_hi, freq;
  // The fields are copied out because the record is a plain run of bytes, with no promise that a
  // 16-bit field in it is aligned.
  std::memcpy(&volt_a, &host.last_record()[offsetof(PK36_Data_t, volt_a)], 2);
  std::memcpy(&freq, &host.last_record()[offsetof(PK36_Data_t, freq)], 2);
  std::memcpy(&ep_fwd_hi, &host.last_record()[offsetof(PK36_Data_t, ep_fwd_hi)], 2);
  EXPECT_EQ(volt_a, 1);
  // The frequency is the last of the 23 registers in the main block: 70 + 22 = 92, answered with
  // 23.
  EXPECT_EQ(freq, 23);
  EXPECT_EQ(ep_fwd_hi, 1);
}

TEST_F(DeviceHostTest, FailedExchangeCallsOnErrorAbandonsTheRoundAndTheNextOneGoesOn) {
  // The main block is answered and only the energy block fails, so the round breaks off with half
  // of its data already in hand.
  line.script = {Reply::registers_read(std::vector<uint16_t>(23, 2300)),
                 Reply::failure("no answer within 50 ms")};
  EXPECT_FALSE(host.poll_round());
  EXPECT_EQ(host.last_error(), "read of 8 registers from 93: no answer within 50 ms");
  // The main block that did arrive is not handed over by itself: a record needs both blocks.
  EXPECT_EQ(host.counters().sendsp, 0);
  EXPECT_EQ(host.counters().history, 0);
  EXPECT_EQ(host.counters().errors, 1);
  const std::vector<std::string> out = capture.take_lines();
  // This line is printed by the plug-in, so it shows that the error reached the device and was not
  // merely counted by the host.
  EXPECT_NE(std::find(out.begin(), out.end(), "SPModbus get error"), out.end());

  // The script is used up, so this round gets numbered registers. Two requests before and two now
  // make four: the round starts over with both blocks.
  EXPECT_TRUE(host.poll_round());
  EXPECT_EQ(line.requests.size(), 4u);
  EXPECT_EQ(host.counters().completed, 1);
  EXPECT_EQ(host.counters().failed, 1);
  EXPECT_EQ(host.counters().sendsp, 1);
}

// A read lost with a dropped connection and sent again on the reopened one
// succeeds, but the failed sending shows in the counts.
TEST_F(DeviceHostTest, AReadSentAgainAfterAReconnectCountsAsAnError) {
  // Only the main block is scripted. The energy block falls through to the numbered registers, and
  // the round can complete.
  Reply resent = Reply::registers_read(std::vector<uint16_t>(23, 2300));
  resent.reconnected = true;
  resent.resent = true;
  line.script = {resent};
  EXPECT_TRUE(host.poll_round());
  EXPECT_EQ(host.counters().errors, 1);
  EXPECT_EQ(host.counters().reconnects, 1);
  EXPECT_EQ(host.counters().completed, 1);
}

// The first buffer holds the whole text: one request per snapshot.
TEST_F(DeviceHostTest, SnapshotIsReadWithOneRequest) {
  ASSERT_TRUE(host.poll_round());
  // The lines printed during the round are thrown away, so the count below covers the snapshot
  // alone.
  capture.take_lines();
  const std::string text = read_snapshot(host);
  // The length gives the count its meaning: a text of more than 1024 bytes would not fit a 1 KiB
  // buffer, yet one request must fetch it.
  ASSERT_GT(text.size(), 1024u);
  const std::vector<std::string> out = capture.take_lines();
  EXPECT_EQ(std::count(out.begin(), out.end(), "PK36::DeviceIoControl 801"), 1);
}

TEST_F(DeviceHostTest, SnapshotOfACompletedRoundCarriesTheMetersValues) {
  line.script = {Reply::registers_read(std::vector<uint16_t>(23, 2301)),
                 Reply::registers_read({1, 0, 0, 999, 0, 0, 0, 0})};
  ASSERT_TRUE(host.poll_round());
  const std::string text = read_snapshot(host);
  // Calling back() on an empty string is undefined, so the test has to stop here if no text came.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // The energy is two words, high word first: 1 x 65536 + 0 = 65536 Wh, shown as 65 whole kWh. The
  // comma in the wanted text rules out 65.536 or 655. The doubled backslashes look for the key as
  // JSON escapes, not as raw characters.
  EXPECT_NE(text.find("\"\\u6b63\\u5411\\u6709\\u529f\\u7535\\u80fd\":65,"), std::string::npos)
      << "forward active energy of 65536 Wh is 65 kWh: " << text;
}

struct WriteCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  WriteSpec write;
  Reply reply;
  WriteOutcome outcome;
  // Compared as a whole, so an empty text demands that a confirmed write comes back without a
  // remark.
  const char* detail;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// DeviceHostTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WriteTest : public DeviceHostTest, public ::testing::WithParamInterface<WriteCase> {};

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

// The echo's second number is the value for a single write and the register count for a multiple
// one. So an echo of 3 at register 40 confirms the values 1, 2, 3, an echo of 2 does not, and a
// single write of 2300 needs 2300 back.
TEST_P(WriteTest, OutcomeFollowsTheMetersEcho) {
  const WriteCase& c = GetParam();
  line.script = {c.reply};
  const WriteResult result = run_write(host, c.write);

  // Exactly one request in every case: a write that is refused or gets no answer is not sent
  // again.
  ASSERT_EQ(line.requests.size(), 1u);
  const Request& sent = line.requests[0];
  EXPECT_EQ(sent.kind, c.write.multiple ? Request::Kind::kWriteMany : Request::Kind::kWriteOne);
  EXPECT_EQ(sent.address, c.write.address);
  EXPECT_EQ(sent.values, c.write.values);
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.detail, c.detail);
}

}  // namespace
