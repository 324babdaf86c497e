/*
 * Checks what the PK36 device does with each control code given to DeviceIoControl: the result,
 * the bytes and length handed back, the calls made on the host and the write state kept. Most
 * tests take their rows from a table, make one call through ioctl and compare the host's recorded
 * events with an exact list, so order and absence are checked as well. Setup that causes events of
 * its own is followed by host.take_events(), which leaves only the call under test in the list.
 * Output buffers start filled with kUntouched, so a stray write shows.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/control_codes.h"
#include "pk36/request_text.h"
#include "support/control_assertions.h"
#include "support/meter_helpers.h"
#include "support/named_rows.h"

namespace {

using Events = std::vector<std::string>;
using pk36::CMD_GET_SNAPSHOT;
using pk36::CMD_GET_SNAPSHOT_REF;
using pk36::CMD_OPEN_PORT;
using pk36::CMD_SIGNAL_ID;
using pk36::CMD_WRITE_REGISTER;
using pk36::CMD_WRITE_REGISTERS;
using pk36::CMD_WRITE_RESULT;
using pk36::WRITE_NOT_CONFIRMED;
using pk36::WRITE_PENDING;

// Signed, so that a row's -1 added in SnapshotRefTest stays in int arithmetic: 7 where a pointer
// takes 8 bytes.
constexpr int kPointerSize = static_cast<int>(sizeof(void*));
// What the stand-in host's own DeviceIoControl returns in these tests.
constexpr int kBaseResult = 42;

// Log lines and host calls land in the same event list, which lets a test check that the log line
// comes before the calls.
std::string log_line(int code) { return "out: PK36::DeviceIoControl " + std::to_string(code); }

// Holds the code and the two lengths but not the buffers: code 310 with 15 bytes in and room for 8
// gives "DeviceIoControl(310,15,8)".
std::string base_call(int code, int in_len, int out_len) {
  return "DeviceIoControl(" + std::to_string(code) + "," + std::to_string(in_len) + "," +
         std::to_string(out_len) + ")";
}

class ControlTest : public MeterTest {
 protected:
  // 42 is neither 0 nor -1, the device's own results, so a test that sees it knows that the base's
  // result was passed through.
  ControlTest() { host.ioctl_result = kBaseResult; }

  // Leaves write_result_ confirmed or not confirmed after a real write.
  void confirmed_write(bool matching) {
    const std::vector<unsigned char> in = input_words({70, 100});
    int written = 0;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(ioctl(CMD_WRITE_REGISTER, in.data(), 4, nullptr, 0, written), 0);
    // The command wrote 100 to register 70 and the device now expects 100 back, so an echo of 100
    // confirms the write and 101 does not.
    reply({static_cast<uint16_t>(matching ? 100 : 101)});
    host.take_events();
  }

  // Exchange state a refused command must leave alone.
  void set_exchange_state() {
    // Values that a started write would replace: the code is stored in request_, the result is
    // cleared, and 99 is an expectation no write in these tables leaves behind.
    device->request_ = pk36::REQ_ENERGY_BLOCK;
    DeviceInternals::write_result(pk36()) = WRITE_NOT_CONFIRMED;
    DeviceInternals::write_expect(pk36()) = 99;
  }
  // Compares with the values from set_exchange_state, so that must have run before the command
  // under test.
  void expect_exchange_state_kept() {
    EXPECT_EQ(device->request_, pk36::REQ_ENERGY_BLOCK);
    EXPECT_EQ(DeviceInternals::write_result(pk36()), WRITE_NOT_CONFIRMED);
    EXPECT_EQ(DeviceInternals::write_expect(pk36()), 99);
  }
};

// ---- The log line ----------------------------------------------------------

using LogLineTest = RowTest<ControlTest, int>;

TEST_P(LogLineTest, ComesFirstOnEveryCall) {
  const int code = GetParam();
  const std::string json = "{}";
  const std::vector<unsigned char> words = input_words({70, 1, 2});
  // Code 310 reads JSON text and the write commands read 16-bit words, so each gets input it
  // accepts and goes on past its checks; the log line is then compared with the events that follow
  // it.
  const bool text_input = code == CMD_SIGNAL_ID;
  const void* in = text_input ? static_cast<const void*>(json.data()) : words.data();
  const int in_len = static_cast<int>(text_input ? json.size() : words.size());
  // Room enough for 801 and 803 to succeed: without a round the snapshot text is the five bytes of
  // "null\n", and 803 needs one pointer.
  std::vector<unsigned char> out(64);
  int written = 0;
  ioctl(code, in, in_len, out.data(), static_cast<int>(out.size()), written);

  const Events events = host.take_events();
  // Must stop the test here, since front() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), log_line(code));
  // The line may appear once only, so the rest of the list is searched for a second one.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_NE(events[i], log_line(code));
}

// The codes the device handles itself, then some it passes on: neighbours of the handled ones,
// zero, a negative and both ends of the int range.
INSTANTIATE_TEST_SUITE_P(Codes, LogLineTest,
                         ::testing::Values(206, 210, 310, 320, 801, 803, 802, 804, 0, -1, 205, 207,
                                           INT32_MAX, INT32_MIN),
                         RowName());

// ---- Start of an exchange: 206, 210, 310, 320 ------------------------------

struct Exchange : NamedRow {
  int code;
  std::vector<unsigned char> in;
  // Kept apart from in.size() so that a row can claim fewer bytes than it supplies, as
  // write_two_odd_length does with 7 of 8.
  int in_len;
  std::string host_call;  // what the host is asked to do after opening the port
  // 0 for the write commands; the base's own result for 310 and 320, which end in a call to it.
  int result;
  int32_t expect;  // write_expect_ afterwards; 99 is the value before
};

// No terminating zero is added, so the length passed along is the only thing that marks the end of
// the text.
std::vector<unsigned char> text_bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

using ExchangeTest = RowTest<ControlTest, Exchange>;

TEST_P(ExchangeTest, StoresTheCodeClearsTheResultAndOpensThePort) {
  const Exchange& c = GetParam();
  // Starts from a refused write and an expectation of 99, so that clearing the result and keeping
  // or replacing the expectation can both be seen.
  set_exchange_state();
  std::vector<unsigned char> out(8, kUntouched);
  int written = kNotWritten;

  EXPECT_EQ(ioctl(c.code, c.in.data(), c.in_len, out.data(), static_cast<int>(out.size()), written),
            c.result);
  // The exact list fixes the order: the port is opened before anything is asked of the host.
  EXPECT_EQ(host.take_events(), (Events{log_line(c.code), "OpenPort", c.host_call}));
  EXPECT_EXCHANGE_STARTED(pk36(), c.code);
  EXPECT_EQ(DeviceInternals::write_expect(pk36()), c.expect);
  // The stand-in host's base writes nothing here, and the device writes
  // nothing of its own for these codes.
  EXPECT_NOTHING_WRITTEN(out, written);
}

// Address 70 and two values, 6 bytes. The single write takes the same input and must leave the
// last word alone.
const std::vector<unsigned char> kTwoValues = input_words({70, 2205, 2206});

// The expectation matches what the meter echoes: the value for a single write (2205), the number
// of registers for a multiple one (2). With 7 bytes, 7 / 2 gives 3 whole words, one of them the
// address, so two values remain. The value 65535 must stay 65535 in the 32-bit expectation and not
// turn into -1.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExchangeTest,
    ::testing::Values(
        Exchange{"write_one", CMD_WRITE_REGISTER, input_words({70, 2205}), 4, "write(70,2205)", 0,
                 2205},
        // Only words 0 and 1 are read.
        Exchange{"write_one_long_input", CMD_WRITE_REGISTER, kTwoValues, 6, "write(70,2205)", 0,
                 2205},
        Exchange{"write_one_top_value", CMD_WRITE_REGISTER, input_words({65535, 65535}), 4,
                 "write(65535,65535)", 0, 65535},
        Exchange{"write_two", CMD_WRITE_REGISTERS, kTwoValues, 6, "write_multi(70,2,[2205,2206])",
                 0, 2},
        // An odd last byte is ignored.
        Exchange{"write_two_odd_length", CMD_WRITE_REGISTERS, input_words({70, 2205, 2206, 0xFFFF}),
                 7, "write_multi(70,2,[2205,2206])", 0, 2},
        Exchange{"signal_id", CMD_SIGNAL_ID, text_bytes("{\"signal_id\":5}"), 15,
                 base_call(CMD_SIGNAL_ID, 15, 8), kBaseResult, 99},
        Exchange{
            "open_port", CMD_OPEN_PORT, {}, 0, base_call(CMD_OPEN_PORT, 0, 8), kBaseResult, 99}),
    RowName());

// The host's buffer need not be aligned for 16-bit words.
TEST_F(ControlTest, WriteInputMayBeUnaligned) {
  std::vector<unsigned char> buffer(16, 0);
  const std::vector<unsigned char> words = input_words({70, 0x1234, 0xBEEF});
  // Offset 1 puts each word at an odd address. The device has to copy the words out bytewise or
  // the read would be misaligned.
  std::memcpy(buffer.data() + 1, words.data(), words.size());
  int written = 0;

  EXPECT_EQ(ioctl(CMD_WRITE_REGISTER, buffer.data() + 1, 4, nullptr, 0, written), 0);
  EXPECT_EQ(ioctl(CMD_WRITE_REGISTERS, buffer.data() + 1, 6, nullptr, 0, written), 0);
  // 0x1234 is 4660 and 0xBEEF is 48879; the second is above 32767, so a value taken as signed
  // would show up as negative.
  EXPECT_EQ(host.take_events(), (Events{log_line(206), "OpenPort", "write(70,4660)", log_line(210),
                                        "OpenPort", "write_multi(70,2,[4660,48879])"}));
}

// ---- Refused write commands -------------------------------------------------

// Write commands with inputs at and past what they take.
struct WriteInput : NamedRow {
  int code;
  bool null_in;
  int first;   // word 0
  int in_len;  // the buffer itself is always large enough for 124 words
  bool accepted;
};

using WriteInputTest = RowTest<ControlTest, WriteInput>;

TEST_P(WriteInputTest, StartsAnExchangeOnlyForUsableInput) {
  const WriteInput& c = GetParam();
  std::vector<uint16_t> values = {static_cast<uint16_t>(c.first)};
  // The word at index i holds i, so the host's call shows how many values were taken. With the
  // address that makes 125 words, 250 bytes, which covers the longest in_len in the table.
  for (int i = 1; i <= 124; ++i) values.push_back(static_cast<uint16_t>(i));
  const std::vector<unsigned char> in = input_words(values);
  set_exchange_state();
  std::vector<unsigned char> out(8, kUntouched);
  int written = kNotWritten;

  const int result = ioctl(c.code, c.null_in ? nullptr : in.data(), c.in_len, out.data(),
                           static_cast<int>(out.size()), written);
  const Events events = host.take_events();
  EXPECT_NOTHING_WRITTEN(out, written);
  if (!c.accepted) {
    EXPECT_EQ(result, -1);
    // Only the log line: unusable write input is turned down before the port is opened, unlike
    // code 310, which opens it first.
    EXPECT_EQ(events, (Events{log_line(c.code)}));
    expect_exchange_state_kept();
    return;
  }
  EXPECT_EQ(result, 0);
  // Whole words less the address: 4 bytes give 1 value, 248 bytes give 123. The checks from here
  // on are written for CMD_WRITE_REGISTERS, so an accepted single-write row would need its own.
  const int count = c.in_len / 2 - 1;
  // Must stop the test on a shorter list, as the next lines index into it.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "OpenPort");
  // The values are the words after the address: 1, 2, ..., count.
  const std::string call =
      "write_multi(" + std::to_string(c.first) + "," + std::to_string(count) + ",[1";
  // Only the two ends of the call are compared. For 123 values at 70 it starts with
  // "write_multi(70,123,[1" and ends with "123])".
  EXPECT_EQ(events[2].substr(0, call.size()), call);
  const std::string last = std::to_string(count) + "])";
  EXPECT_EQ(events[2].substr(events[2].size() - last.size()), last);
  EXPECT_EQ(DeviceInternals::write_expect(pk36()), count);
  EXPECT_EQ(device->request_, CMD_WRITE_REGISTERS);
}

// A single write needs 4 bytes; a multiple one needs the address and 1 to 123 values, the most a
// Modbus function 16 request may carry. That is 2 + 2 * 123 = 248 bytes, so 250 is refused. The
// last register written may be 65535 at most: 65413 + 123 - 1 is just that, while starting at
// 65414 would reach 65536.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteInputTest,
    ::testing::Values(
        WriteInput{"one_null", CMD_WRITE_REGISTER, true, 70, 4, false},
        WriteInput{"one_null_no_length", CMD_WRITE_REGISTER, true, 70, 0, false},
        WriteInput{"one_three_bytes", CMD_WRITE_REGISTER, false, 70, 3, false},
        WriteInput{"one_two_bytes", CMD_WRITE_REGISTER, false, 70, 2, false},
        WriteInput{"one_empty", CMD_WRITE_REGISTER, false, 70, 0, false},
        WriteInput{"one_negative", CMD_WRITE_REGISTER, false, 70, -4, false},
        WriteInput{"multi_null", CMD_WRITE_REGISTERS, true, 70, 6, false},
        WriteInput{"multi_no_values", CMD_WRITE_REGISTERS, false, 70, 2, false},
        WriteInput{"multi_no_values_odd", CMD_WRITE_REGISTERS, false, 70, 3, false},
        WriteInput{"multi_one_byte", CMD_WRITE_REGISTERS, false, 70, 1, false},
        WriteInput{"multi_empty", CMD_WRITE_REGISTERS, false, 70, 0, false},
        WriteInput{"multi_negative", CMD_WRITE_REGISTERS, false, 70, -6, false},
        WriteInput{"multi_one_value", CMD_WRITE_REGISTERS, false, 70, 4, true},
        WriteInput{"multi_123_values", CMD_WRITE_REGISTERS, false, 70, 248, true},
        WriteInput{"multi_124_values", CMD_WRITE_REGISTERS, false, 70, 250, false},
        WriteInput{"multi_last_register", CMD_WRITE_REGISTERS, false, 65535, 4, true},
        WriteInput{"multi_past_last_register", CMD_WRITE_REGISTERS, false, 65535, 6, false},
        WriteInput{"multi_123_up_to_the_end", CMD_WRITE_REGISTERS, false, 65413, 248, true},
        WriteInput{"multi_123_past_the_end", CMD_WRITE_REGISTERS, false, 65414, 248, false}),
    RowName());

// ---- Code 310 -----------------------------------------------------------------

struct Request : NamedRow {
  std::string text;
  bool passed_on;  // handed to the base implementation, whose result is returned
};

// Depth counts the innermost empty object too: 1 gives {} and 3 gives {"a":{"a":{}}}. It must be
// at least 1, because depth - 1 becomes the number of closing braces and a negative one would turn
// into a huge size.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth - 1; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(static_cast<std::size_t>(depth - 1), '}');
}

using SignalIdTest = RowTest<ControlTest, Request>;

TEST_P(SignalIdTest, OnlyAnObjectOrNullIsPassedOn) {
  const Request& c = GetParam();
  set_exchange_state();
  std::vector<unsigned char> out(8, kUntouched);
  int written = kNotWritten;
  const int in_len = static_cast<int>(c.text.size());
  // Matches neither expected result, so a call that throws before assigning fails the comparison
  // below as well.
  int result = 0;

  // JsonCpp reports some errors by throwing, such as nesting beyond its reader's stack limit. None
  // of that may reach the host; refused text has to come back as -1.
  EXPECT_NO_THROW(result = ioctl(CMD_SIGNAL_ID, c.text.data(), in_len, out.data(),
                                 static_cast<int>(out.size()), written));
  // The port is opened whether or not the text is usable, and the exchange counts as started
  // either way; the text decides only whether the base is called.
  Events expected = {log_line(CMD_SIGNAL_ID), "OpenPort"};
  if (c.passed_on) expected.push_back(base_call(CMD_SIGNAL_ID, in_len, 8));
  EXPECT_EQ(host.take_events(), expected);
  EXPECT_EQ(result, c.passed_on ? kBaseResult : -1);
  EXPECT_EXCHANGE_STARTED(pk36(), CMD_SIGNAL_ID);
  EXPECT_NOTHING_WRITTEN(out, written);
}

// The two nested rows sit on either side of kMaxRequestDepth and are built from it, so they move
// along if the bound changes. "nul" is a cut-off literal, while the complete "null" is passed on
// like an object.
INSTANTIATE_TEST_SUITE_P(
    Texts, SignalIdTest,
    ::testing::Values(Request{"with_signal_id", "{\"signal_id\":\"s1\"}", true},
                      Request{"without_signal_id", "{\"other\":1}", true},
                      Request{"empty_object", "{}", true}, Request{"null", "null", true},
                      Request{"nested_to_the_bound", nested_objects(pk36::kMaxRequestDepth), true},
                      Request{"empty", "", false}, Request{"blank", "  ", false},
                      Request{"truncated", "{\"signal_id\":", false},
                      Request{"not_json", "nul", false},
                      Request{"nested_past_the_bound", nested_objects(pk36::kMaxRequestDepth + 1),
                              false},
                      Request{"array", "[1,2]", false}, Request{"number", "3", false},
                      Request{"string", "\"s\"", false}, Request{"truth_value", "true", false}),
    RowName());

TEST_F(ControlTest, SignalIdWithoutUsableInputCountsAsNotParsing) {
  const std::string text = "{}";
  struct Case {
    const void* in;
    int in_len;
  };
  // The text itself is acceptable with its true length of 2, so in the first two cases the
  // negative length alone is the reason for refusal, and in the other two the missing pointer.
  for (const Case& c :
       {Case{text.data(), -1}, Case{text.data(), INT32_MIN}, Case{nullptr, 2}, Case{nullptr, 0}}) {
    SCOPED_TRACE(c.in_len);
    // Set again on each turn, because the call before has already replaced the state.
    set_exchange_state();
    int written = kNotWritten;
    EXPECT_EQ(ioctl(CMD_SIGNAL_ID, c.in, c.in_len, nullptr, 0, written), -1);
    EXPECT_EQ(host.take_events(), (Events{log_line(CMD_SIGNAL_ID), "OpenPort"}));
    EXPECT_EXCHANGE_STARTED(pk36(), CMD_SIGNAL_ID);
    EXPECT_EQ(written, kNotWritten);
  }
}

// ---- Code 801 -----------------------------------------------------------------

struct Capacity : NamedRow {
  // Without a round the snapshot is still JSON null; after one it is an object.
  bool after_round;
  int extra;  // out_len minus the length of the text
};

using SnapshotCapacityTest = RowTest<ControlTest, Capacity>;

TEST_P(SnapshotCapacityTest, CopiesTheTextOnlyWhenItFits) {
  const Capacity& c = GetParam();
  if (c.after_round) poll_round(counting(2201, 23), counting(1, 8));
  // Fetched first because its length sets the capacity to try: for "null\n" the rows offer 4, 5
  // and 6 bytes.
  const std::string text = snapshot_text();
  if (!c.after_round) {
    EXPECT_EQ(text, "null\n");
  }
  host.take_events();

  const int length = static_cast<int>(text.size());
  // Eight bytes more than the text, so the row with extra 1 stays inside the buffer and a byte
  // written past the text can be seen.
  std::vector<unsigned char> out(text.size() + 8, kUntouched);
  int written = kNotWritten;
  const int result = ioctl(CMD_GET_SNAPSHOT, nullptr, 0, out.data(), length + c.extra, written);
  EXPECT_EQ(host.take_events(), (Events{log_line(CMD_GET_SNAPSHOT)}));
  // The full length is reported even when the text does not fit, so a caller can learn from a
  // refusal how much room to provide.
  EXPECT_EQ(written, length);
  if (c.extra < 0) {
    EXPECT_EQ(result, -1);
    // A text that is one byte too long must not be copied in part.
    EXPECT_EQ(out, std::vector<unsigned char>(text.size() + 8, kUntouched));
    return;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(out.begin(), out.begin() + length), text);
  // No terminating zero byte.
  EXPECT_EQ(out[text.size()], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SnapshotCapacityTest,
    ::testing::Values(Capacity{"null_one_short", false, -1}, Capacity{"null_exact", false, 0},
                      Capacity{"null_larger", false, 1}, Capacity{"built_one_short", true, -1},
                      Capacity{"built_exact", true, 0}, Capacity{"built_larger", true, 1}),
    RowName());

// ---- Code 803 -----------------------------------------------------------------

using SnapshotRefTest = RowTest<ControlTest, int>;

TEST_P(SnapshotRefTest, PlacesThePointerOnlyWhenItFits) {
  // One byte less than a pointer, exactly a pointer, and one more.
  const int out_len = kPointerSize + GetParam();
  std::vector<unsigned char> out(sizeof(void*) + 8, kUntouched);
  int written = kNotWritten;
  const int result = ioctl(CMD_GET_SNAPSHOT_REF, nullptr, 0, out.data(), out_len, written);
  EXPECT_EQ(host.take_events(), (Events{log_line(CMD_GET_SNAPSHOT_REF)}));
  EXPECT_EQ(written, kPointerSize);
  if (GetParam() < 0) {
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, std::vector<unsigned char>(sizeof(void*) + 8, kUntouched));
    return;
  }
  EXPECT_EQ(result, 0);
  const Json::Value* address = nullptr;
  // Copied out rather than read through a cast, since the buffer is an array of bytes.
  std::memcpy(&address, out.data(), sizeof(address));
  // The caller receives the address of the device's own object, not a copy, and so does not own
  // it.
  EXPECT_EQ(address, &DeviceInternals::snapshot(pk36()));
  for (std::size_t i = sizeof(void*); i < out.size(); ++i) EXPECT_EQ(out[i], kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SnapshotRefTest, ::testing::Values(-1, 0, 1), RowName());

TEST_F(ControlTest, SnapshotRefIsTheSameObjectEveryTime) {
  // Checked for null before the round, because afterwards both pointers lead to the same, by then
  // filled, object. A round must change the snapshot in place; replacing the object would leave a
  // host holding a stale pointer.
  const Json::Value* first = snapshot_ref();
  EXPECT_TRUE(first->isNull());
  poll_round(counting(2201, 23), counting(1, 8));
  const Json::Value* second = snapshot_ref();
  EXPECT_EQ(second, first);
  EXPECT_TRUE(second->isObject());
}

// ---- Codes the device does not handle -----------------------------------------

using UnhandledCodeTest = RowTest<ControlTest, int>;

TEST_P(UnhandledCodeTest, ReportsTheLastWriteAndPassesTheCallOn) {
  const int code = GetParam();
  const std::vector<unsigned char> in = input_words({1, 2, 3});
  // Around the 4 bytes of the 32-bit write outcome: with 3 nothing is stored and written becomes
  // 0, with 4 and 5 exactly 4 bytes are filled.
  for (int out_len : {3, 4, 5}) {
    SCOPED_TRACE(out_len);
    std::vector<unsigned char> out(8, kUntouched);
    int written = kNotWritten;
    EXPECT_EQ(ioctl(code, in.data(), 6, out.data(), out_len, written), kBaseResult);
    // No OpenPort in between: these codes start no exchange, and the base gets the lengths
    // unchanged.
    EXPECT_EQ(host.take_events(), (Events{log_line(code), base_call(code, 6, out_len)}));
    std::vector<unsigned char> expected(8, kUntouched);
    if (out_len >= 4) {
      const int32_t none = -1;
      std::memcpy(expected.data(), &none, sizeof(none));
    }
    EXPECT_EQ(written, out_len >= 4 ? 4 : 0);
    EXPECT_EQ(out, expected);
  }
  // Still the state of a new device, so reporting the outcome changes neither the request nor the
  // result.
  EXPECT_EQ(device->request_, 0);
  EXPECT_EQ(DeviceInternals::write_result(pk36()), WRITE_PENDING);
}

// The codes as numbers, not the plug-in's names: the oracle of which codes
// the device leaves to its host.
INSTANTIATE_TEST_SUITE_P(Codes, UnhandledCodeTest,
                         ::testing::Values(802, 804, 800, 321, 319, 311, 309, 211, 209, 207, 205,
                                           12, 11, 0, -1, -206, INT32_MAX, INT32_MIN),
                         RowName());

// The outcomes as the numbers the host reads: stated here on their own, as
// the oracle of the plug-in's names for them.
TEST_F(ControlTest, UnhandledCodeReportsEachWriteOutcome) {
  struct Case {
    const char* name;
    int writes;  // 0: none, 1: confirmed, 2: refused
    int32_t reported;
  };
  // All three cases run on one device, and no command here brings back the state before the first
  // write, so "none" has to come first.
  for (const Case& c : {Case{"none", 0, -1}, Case{"confirmed", 1, 1}, Case{"refused", 2, 3}}) {
    SCOPED_TRACE(c.name);
    if (c.writes > 0) confirmed_write(c.writes == 1);
    // 0 is not among the outcomes, so a value that was never filled in cannot pass for one.
    int32_t out = 0;
    int written = kNotWritten;
    EXPECT_EQ(ioctl(CMD_WRITE_RESULT, nullptr, 0, &out, sizeof(out), written), kBaseResult);
    EXPECT_EQ(out, c.reported);
    EXPECT_EQ(written, 4);
  }
}

// The device fills its 4 bytes before the base runs; what the base writes
// afterwards is what the caller gets, with the base's result.
TEST_F(ControlTest, UnhandledCodeLetsTheBaseWriteLast) {
  // Five bytes, one more than the device stores, so the result shows both that the device's bytes
  // are overwritten and that written ends at the base's 5 instead of 4.
  host.ioctl_out = {9, 9, 9, 9, 9};
  host.ioctl_sets_written = true;
  host.ioctl_written = 5;
  host.ioctl_result = -3;
  std::vector<unsigned char> out(8, kUntouched);
  int written = kNotWritten;
  EXPECT_EQ(ioctl(CMD_WRITE_RESULT, nullptr, 0, out.data(), 8, written), -3);
  EXPECT_EQ(out, (std::vector<unsigned char>{9, 9, 9, 9, 9, kUntouched, kUntouched, kUntouched}));
  EXPECT_EQ(written, 5);
}

// ---- A missing buffer or a negative capacity holds nothing ----------------------

struct NoRoom : NamedRow {
  int code;
  bool null_out;
  int out_len;
};

using NoRoomTest = RowTest<ControlTest, NoRoom>;

TEST_P(NoRoomTest, CountsAsCapacityZero) {
  const NoRoom& c = GetParam();
  // Gives the snapshot its full size, so the length reported on refusal is that of a built object
  // and not of "null\n".
  poll_round(counting(2201, 23), counting(1, 8));
  const int length = static_cast<int>(snapshot_text().size());
  host.take_events();
  std::vector<unsigned char> buffer(8, kUntouched);
  int written = kNotWritten;

  // Null rows claim a capacity and negative rows pass a real buffer, so each refusal has a single
  // cause.
  const int result =
      ioctl(c.code, nullptr, 0, c.null_out ? nullptr : buffer.data(), c.out_len, written);
  EXPECT_EQ(buffer, std::vector<unsigned char>(8, kUntouched));
  const Events events = host.take_events();
  switch (c.code) {
    case CMD_GET_SNAPSHOT:
      EXPECT_EQ(result, -1);
      // The needed size is reported here too, just as for a buffer that is merely too small.
      EXPECT_EQ(written, length);
      EXPECT_EQ(events, (Events{log_line(c.code)}));
      break;
    case CMD_GET_SNAPSHOT_REF:
      EXPECT_EQ(result, -1);
      EXPECT_EQ(written, kPointerSize);
      EXPECT_EQ(events, (Events{log_line(c.code)}));
      break;
    default:
      EXPECT_EQ(result, kBaseResult);
      EXPECT_EQ(written, 0);
      // The base sees the length as the caller gave it, -4 included; only the device's own part
      // treats it as zero.
      EXPECT_EQ(events, (Events{log_line(c.code), base_call(c.code, 0, c.out_len)}));
  }
}

// Each of the three ways of answering, snapshot text, pointer and write outcome, meets both a
// negative length and a missing buffer. INT32_MIN is there because it has no positive counterpart
// in an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoRoomTest,
    ::testing::Values(NoRoom{"snapshot_negative", CMD_GET_SNAPSHOT, false, -1},
                      NoRoom{"snapshot_most_negative", CMD_GET_SNAPSHOT, false, INT32_MIN},
                      NoRoom{"snapshot_null", CMD_GET_SNAPSHOT, true, 4096},
                      NoRoom{"ref_negative", CMD_GET_SNAPSHOT_REF, false, -8},
                      NoRoom{"ref_null", CMD_GET_SNAPSHOT_REF, true, 8},
                      NoRoom{"unhandled_negative", CMD_WRITE_RESULT, false, -4},
                      NoRoom{"unhandled_null", CMD_WRITE_RESULT, true, 8}),
    RowName());

}  // namespace
