#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>

#include "pk36/control_codes.h"
#include "support/device_fixture.h"

// What the target board (32-bit little-endian MIPS) makes of the plug-in:
// the width of the snapshot address, and buffers at any alignment, which the
// target's CPU faults on when they are read or written as wide words. The
// suite runs natively and under the emulator, so the two runs check the same
// facts; the bytes of the record a round hands the host are in
// record_layout_test.cpp.

#if defined(__mips__)
static_assert(sizeof(void*) == 4, "the target has 4-byte pointers");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the target is little-endian");
static_assert(_MIPS_SIM == _ABIO32, "the target uses the o32 ABI");
#endif

namespace {

using TargetTest = DeviceTest;

// Code 803 places one pointer, 4 bytes on the target, and nothing beyond it.
TEST_F(TargetTest, SnapshotReferenceIsOnePointerWide) {
  constexpr int kPointer = static_cast<int>(sizeof(void*));
  struct Case {
    int out_len;
    int result;
  };
  for (const Case c : {Case{kPointer - 1, -1}, Case{kPointer, 0}, Case{kPointer + 4, 0}}) {
    SCOPED_TRACE(c.out_len);
    std::array<unsigned char, 16> out;
    out.fill(0xAA);
    int written = -7;
    EXPECT_EQ(ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0, out.data(), c.out_len, written),
              c.result);
    EXPECT_EQ(written, kPointer);
    const std::size_t placed = c.result == 0 ? sizeof(void*) : 0;
    for (std::size_t i = placed; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "byte " << i;
    if (c.result == 0) {
      const Json::Value* address = nullptr;
      std::memcpy(&address, out.data(), sizeof(address));
      EXPECT_EQ(address, &DeviceInternals::snapshot(pk36()));
    }
  }
}

// Buffers from the host come at any address; each offset is tried in turn.
class UnalignedBufferTest : public DeviceTest, public ::testing::WithParamInterface<int> {
 protected:
  // Bytes placed at the chosen offset into a word-aligned buffer.
  unsigned char* at_offset(const std::vector<unsigned char>& bytes) {
    std::memset(storage_.data(), 0xAA, sizeof(storage_));
    auto* p = reinterpret_cast<unsigned char*>(storage_.data()) + GetParam();
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p;
  }

  static std::vector<unsigned char> input_words(const std::vector<uint16_t>& values) {
    std::vector<unsigned char> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
  }

 private:
  alignas(8) std::array<uint64_t, 16> storage_{};
};

TEST_P(UnalignedBufferTest, WriteCommandsReadTheirInputWords) {
  int written = 0;
  const unsigned char* one = at_offset(input_words({70, 2205}));
  EXPECT_EQ(ioctl(pk36::CMD_WRITE_REGISTER, one, 4, nullptr, 0, written), 0);
  const std::vector<unsigned char> several_words = input_words({93, 1, 65535, 3});
  const unsigned char* several = at_offset(several_words);
  EXPECT_EQ(ioctl(pk36::CMD_WRITE_REGISTERS, several, 8, nullptr, 0, written), 0);

  const std::vector<std::string> expected = {
      "out: PK36::DeviceIoControl 206", "OpenPort", "write(70,2205)",
      "out: PK36::DeviceIoControl 210", "OpenPort", "write_multi(93,3,[1,65535,3])",
  };
  EXPECT_EQ(host.take_events(), expected);
}

TEST_P(UnalignedBufferTest, WriteResultAndSnapshotAddressArePlacedByteWise) {
  int written = 0;
  unsigned char* out = at_offset({});
  ioctl(pk36::CMD_WRITE_RESULT, nullptr, 0, out, 4, written);
  int32_t result = 0;
  std::memcpy(&result, out, sizeof(result));
  EXPECT_EQ(result, pk36::WRITE_PENDING);

  out = at_offset({});
  ASSERT_EQ(ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0, out, sizeof(void*), written), 0);
  const Json::Value* address = nullptr;
  std::memcpy(&address, out, sizeof(address));
  EXPECT_EQ(address, &DeviceInternals::snapshot(pk36()));
}

TEST_P(UnalignedBufferTest, CachedRecordLoadsFromAnyAddress) {
  std::vector<unsigned char> cached(sizeof(PK36_Data_t));
  for (std::size_t i = 0; i < cached.size(); ++i) cached[i] = static_cast<unsigned char>(i + 1);
  const unsigned char* blob = at_offset(cached);
  EXPECT_EQ(device->LoadFromCache(blob, static_cast<int>(cached.size())), 1);
  // The reload completes a round, which stamps the date-time group anew.
  const std::vector<unsigned char> record = record_bytes();
  const std::size_t stamp = offsetof(PK36_Data_t, year);
  EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.begin() + stamp),
            std::vector<unsigned char>(cached.begin(), cached.begin() + stamp));
}

INSTANTIATE_TEST_SUITE_P(Offsets, UnalignedBufferTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
