// The stand-in host's side of a device's exchanges against the real
// plug-in: the order of the exchanges, the replies it hands back, what a
// failed exchange does.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/pk36_data.h"
#include "simhost/device_host.h"
#include "testing/scripted_line.h"

using namespace simhost;

namespace {

using DeviceHostTest = ScriptedHostTest;

TEST_F(DeviceHostTest, RoundReadsBothBlocksInTurnAndHandsOverOneRecord) {
  ASSERT_TRUE(host.poll_round());

  ASSERT_EQ(line.requests.size(), 2u);
  EXPECT_EQ(line.requests[0].describe(), "read of 23 registers from 70");
  EXPECT_EQ(line.requests[1].describe(), "read of 8 registers from 93");
  EXPECT_EQ(line.slaves, (std::vector<int>{7, 7}));
  EXPECT_EQ(host.counters().sendsp, 1);
  EXPECT_EQ(host.counters().history, 1);
  ASSERT_EQ(host.last_record().size(), sizeof(PK36_Data_t));
  // Register 70 is the first of the main block, register 93 the first of
  // the energy block: both answered 1.
  uint16_t volt_a, ep_fwd_hi, freq;
  std::memcpy(&volt_a, &host.last_record()[offsetof(PK36_Data_t, volt_a)], 2);
  std::memcpy(&freq, &host.last_record()[offsetof(PK36_Data_t, freq)], 2);
  std::memcpy(&ep_fwd_hi, &host.last_record()[offsetof(PK36_Data_t, ep_fwd_hi)], 2);
  EXPECT_EQ(volt_a, 1);
  EXPECT_EQ(freq, 23);
  EXPECT_EQ(ep_fwd_hi, 1);
}

TEST_F(DeviceHostTest, FailedExchangeCallsOnErrorAbandonsTheRoundAndTheNextOneGoesOn) {
  line.script = {Reply::registers_read(std::vector<uint16_t>(23, 2300)),
                 Reply::failure("no answer within 50 ms", ReplyKind::kSilent)};
  EXPECT_FALSE(host.poll_round());
  EXPECT_EQ(host.last_error(), "read of 8 registers from 93: no answer within 50 ms");
  EXPECT_EQ(host.last_failure_kind(), ReplyKind::kSilent);
  EXPECT_EQ(host.counters().sendsp, 0);
  EXPECT_EQ(host.counters().history, 0);
  EXPECT_EQ(host.counters().errors, 1);
  const std::vector<std::string> out = capture.take_lines();
  EXPECT_NE(std::find(out.begin(), out.end(), "SPModbus get error"), out.end());

  EXPECT_TRUE(host.poll_round());
  EXPECT_EQ(line.requests.size(), 4u);
  EXPECT_EQ(host.counters().completed, 1);
  EXPECT_EQ(host.counters().failed, 1);
  EXPECT_EQ(host.counters().sendsp, 1);
}

// A read lost with a dropped connection and sent again on the reopened one
// succeeds, but the failed sending shows in the counts.
TEST_F(DeviceHostTest, AReadSentAgainAfterAReconnectCountsAsAnError) {
  Reply resent = Reply::registers_read(std::vector<uint16_t>(23, 2300));
  resent.reconnected = true;
  resent.resent = true;
  line.script = {resent};
  EXPECT_TRUE(host.poll_round());
  EXPECT_EQ(host.counters().errors, 1);
  EXPECT_EQ(host.counters().reconnects, 1);
  EXPECT_EQ(host.counters().completed, 1);
}

}  // namespace
