#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "pk36/pk36.h"
#include "simhost/calendar.h"
#include "support/bytes.h"
#include "support/device_fixture.h"

// Small helpers for tests that drive the meter driver as its host does.

inline boost::posix_time::ptime local_now() {
  return boost::posix_time::second_clock::local_time();
}

// Test-side views of one device, through the control entry the host uses.
class MeterTest : public DeviceTest {
 protected:
  // The text of code 801, with a buffer large enough for any snapshot.
  std::string snapshot_text() {
    std::vector<char> out(4096);
    int written = -7;
    EXPECT_EQ(ioctl(pk36::CMD_GET_SNAPSHOT, nullptr, 0, out.data(), static_cast<int>(out.size()),
                    written),
              0);
    return std::string(out.data(), static_cast<std::size_t>(written));
  }

  // The address handed out by code 803.
  Json::Value* snapshot_ref() {
    Json::Value* address = nullptr;
    int written = -7;
    EXPECT_EQ(ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0, &address, sizeof(address), written), 0);
    EXPECT_EQ(written, static_cast<int>(sizeof(address)));
    return address;
  }

  // A round completed at a fixed calendar time. last_update_ is then moved
  // on by a second per call, so every such round counts as new to the
  // snapshot even when several fall within one wall-clock second.
  void round_at(const std::vector<uint16_t>& main_block, const std::vector<uint16_t>& energy,
                const ttime& when) {
    {
      simhost::ScopedCalendar calendar(when);
      poll_round(main_block, energy);
    }
    pk36().last_update_ += boost::posix_time::seconds(++clock_offset_);
  }

 private:
  int clock_offset_ = 0;
};
