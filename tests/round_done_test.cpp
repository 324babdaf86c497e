#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/device_fixture.h"

namespace {

std::vector<uint16_t> counting(uint16_t from, int n) {
  std::vector<uint16_t> regs;
  for (int i = 0; i < n; ++i) regs.push_back(static_cast<uint16_t>(from + i));
  return regs;
}

using RoundDoneTest = DeviceTest;

TEST_F(RoundDoneTest, OneRoundCallsTheHostInOrder) {
  poll_round(counting(1, 23), counting(101, 8));
  const std::vector<std::string> expected = {
      "RefreshStatus", "read(70,23)",           "read(93,8)",
      "SendSP(5156,73,false)", "Reset",         "out: rvSize is 0",
      "DoBatchCheckThreshold(0)", "SaveDeviceHistory(73)",
  };
  EXPECT_EQ(host.take_events(), expected);
}

}  // namespace
