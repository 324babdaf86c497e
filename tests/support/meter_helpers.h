#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "pk36/pk36.h"
#include "simhost/calendar.h"
#include "support/device_fixture.h"

// Small helpers for tests that drive the meter driver as its host does.

// n registers counting up from `from`.
inline std::vector<uint16_t> counting(uint16_t from, int n) {
  std::vector<uint16_t> regs;
  for (int i = 0; i < n; ++i) regs.push_back(static_cast<uint16_t>(from + i));
  return regs;
}

// The 16-bit little-endian word at a byte offset of a byte vector.
inline uint16_t word_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// The little-endian 16-bit words of a byte range [from, to).
inline std::vector<uint16_t> words(const std::vector<unsigned char>& bytes, std::size_t from,
                                   std::size_t to) {
  std::vector<uint16_t> out;
  for (std::size_t i = from; i + 2 <= to; i += 2) out.push_back(word_at(bytes, i));
  return out;
}

// A byte range [from, to) of a byte vector.
inline std::vector<unsigned char> slice(const std::vector<unsigned char>& bytes, std::size_t from,
                                        std::size_t to) {
  return std::vector<unsigned char>(bytes.begin() + from, bytes.begin() + to);
}

// Input buffer of 16-bit words in the machine's byte order, as the host fills it.
inline std::vector<unsigned char> input_words(const std::vector<uint16_t>& values) {
  std::vector<unsigned char> bytes(values.size() * 2);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A test-name part for a signed number: "801", "minus_1".
inline std::string signed_name(long long value) {
  if (value >= 0) return std::to_string(value);
  return "minus_" + std::to_string(0ULL - static_cast<unsigned long long>(value));
}

inline std::string code_name(const ::testing::TestParamInfo<int>& info) {
  return signed_name(info.param);
}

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
