/*
 * Checks both forms of LoadFromCache, pointer with length and string, on a device wired to a host
 * that records its calls. An accepted record is followed through the device's own copy, the update
 * time, the host's event log, the record sent and the record saved. For a refusal the device is
 * first left half-way through a poll round, its state is copied, and the same state is compared
 * after the call. Named rows choose the form, so both forms face the same assertions. The event
 * log is drained during setup, because later checks compare it as a whole.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "support/device_fixture.h"
#include "support/named_rows.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::second_clock;

constexpr std::size_t kRecordSize = sizeof(PK36_Data_t);

// A record as the host's cache would hold it: a foreign data id, register
// bytes that include zeros, and a stale time that the load must replace.
std::vector<unsigned char> cached_record() {
  // The product wraps at 256: index 36 gives 252 and index 37 gives 259, stored as 3. No two of
  // the 73 bytes are equal, so a shifted or swapped byte shows up in the comparison.
  std::vector<unsigned char> bytes(kRecordSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  return bytes;
}

enum class Form { kPointer, kString };

int load(SPModbus& device, Form form, const std::vector<unsigned char>& bytes) {
  // The string is built from an iterator range because byte 0 of the record is zero. A constructor
  // taking a C string would stop there and offer an empty record.
  if (form == Form::kString) {
    return device.LoadFromCache(std::string(bytes.begin(), bytes.end()));
  }
  return device.LoadFromCache(bytes.data(), static_cast<int>(bytes.size()));
}

struct Way : NamedRow {
  Form form;
};

using LoadFromCacheTest = RowTest<DeviceTest, Way>;

TEST_P(LoadFromCacheTest, TakesA73ByteRecordAndCompletesARound) {
  const std::vector<unsigned char> cached = cached_record();
  // This clock counts whole seconds, so before, stamp and after are often equal. That is why the
  // checks below allow equality.
  const ptime before = second_clock::local_time();
  EXPECT_EQ(load(*device, GetParam().form, cached), 1);
  const ptime after = second_clock::local_time();

  // Taken over as it is, except the time, which is the load's own.
  const std::vector<unsigned char> record = record_bytes();
  // Bytes 0 to 65 hold the data id and the registers. The cached id is kept too, not replaced by
  // the device's own.
  EXPECT_EQ(std::vector<unsigned char>(record.begin(), record.begin() + 66),
            std::vector<unsigned char>(cached.begin(), cached.begin() + 66));
  const ptime stamp = device->last_update_;
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  // The expected time bytes come from the stamp itself, not from before or after, so a second
  // ticking over during the load cannot fail the test.
  const ttime calendar = get_ttime(stamp);
  const auto* cal = reinterpret_cast<const unsigned char*>(&calendar);
  EXPECT_EQ(std::vector<unsigned char>(record.begin() + 66, record.end()),
            std::vector<unsigned char>(cal, cal + sizeof(calendar)));
  EXPECT_TRUE(device->data_ready_);

  // These are the events a polled round ends with, in the same order, so a load completes a round
  // exactly as the last reply does.
  const std::vector<std::string> expected = {
      "SendSP(5156,73,false)", "Reset", "out: rvSize is 0", "DoBatchCheckThreshold(0)",
      "SaveDeviceHistory(73)",
  };
  EXPECT_EQ(host.take_events(), expected);
  ASSERT_EQ(host.sent_records.size(), 1u);
  // The host must get the record after its time was replaced, not the bytes that were passed in.
  EXPECT_EQ(host.sent_records[0], record);
  ASSERT_EQ(host.history.size(), 1u);
  EXPECT_EQ(host.history[0], record);
}

INSTANTIATE_TEST_SUITE_P(BothForms, LoadFromCacheTest,
                         ::testing::Values(Way{"Pointer", Form::kPointer},
                                           Way{"String", Form::kString}),
                         RowName());

// --- Refusals ---------------------------------------------------------------

struct Refusal : NamedRow {
  Form form;
  // Signed, so that a row can offer -73. String rows need zero or more, since the length is cast
  // to size_t.
  int length;         // bytes offered (the pointer form's len argument)
  bool null_pointer;  // pointer form only
};

using CacheRefusalTest = RowTest<DeviceTest, Refusal>;

TEST_P(CacheRefusalTest, RefusesAndChangesNothing) {
  const Refusal& c = GetParam();
  // A device part-way into a round, so a change to any part would show.
  device->RefreshStatus();
  // 23 words answer the first block only. The record is then partly filled and a second request is
  // outstanding, but data_ready_ is still false and no update time is set, as the checks below
  // expect.
  std::vector<uint16_t> block(23);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint16_t>(0x1100 + i);
  reply(block);
  host.take_events();
  const std::vector<unsigned char> record = record_bytes();
  const auto request = device->request_;

  int result;
  if (c.form == Form::kString) {
    result = device->LoadFromCache(std::string(static_cast<std::size_t>(c.length), '\x5a'));
  } else {
    // Eight spare bytes keep the 74-byte offer inside the buffer. The fill 0x5a occurs nowhere in
    // the block words, whose bytes are 0x11 and 0x00 to 0x16, so a partial copy would be noticed.
    const std::vector<unsigned char> buf(kRecordSize + 8, 0x5a);
    result = device->LoadFromCache(c.null_pointer ? nullptr : buf.data(), c.length);
  }

  EXPECT_EQ(result, 0);
  EXPECT_EQ(record_bytes(), record);
  EXPECT_FALSE(device->data_ready_);
  EXPECT_TRUE(device->last_update_.is_not_a_date_time());
  EXPECT_EQ(device->request_, request);
  EXPECT_EQ(host.take_events(), std::vector<std::string>{});  // no host call, nothing printed
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheRefusalTest,
                         ::testing::Values(Refusal{"PointerEmpty", Form::kPointer, 0, false},
                                           Refusal{"PointerOneShort", Form::kPointer, 72, false},
                                           Refusal{"PointerOneLong", Form::kPointer, 74, false},
                                           Refusal{"PointerNegative", Form::kPointer, -73, false},
                                           Refusal{"NullPointer", Form::kPointer, 73, true},
                                           Refusal{"NullPointerEmpty", Form::kPointer, 0, true},
                                           Refusal{"StringEmpty", Form::kString, 0, false},
                                           Refusal{"StringOneShort", Form::kString, 72, false},
                                           Refusal{"StringOneLong", Form::kString, 74, false}),
                         RowName());

}  // namespace
