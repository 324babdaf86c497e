// How long a scan waits for each address, and how it names those that answered.

#include "pk36_poll/run/scan.h"

#include <gtest/gtest.h>

using namespace pk36poll;
using simhost::Request;

namespace {

const Request kAsk = Request::read(70, 1);

TEST(ScanTimeouts, FollowTheBaudRateAndTheAnswersMeasured) {
  // 9600 8N1: the request and one byte back are 9 bytes, 9.4 ms on the wire.
  ScanTimeouts serial(std::nullopt, simhost::SerialFraming{});
  EXPECT_EQ(serial.first_byte_ms(kAsk), 60);  // before any answer: 50 ms for the meter
  serial.answered(kAsk, 12.0);                // a quick one: twice 2.6 ms + 10, at least 20
  EXPECT_EQ(serial.first_byte_ms(kAsk), 30);
  EXPECT_EQ(serial.whole_ms(kAsk), simhost::serial_timeout_ms(simhost::SerialFraming{}, kAsk));
  serial.answered(kAsk, 39.4);  // a slower one sets the pace: twice 30 ms + 10
  EXPECT_EQ(serial.first_byte_ms(kAsk), 80);
  serial.answered(kAsk, 300.0);  // up to the meter's usual bound
  EXPECT_EQ(serial.first_byte_ms(kAsk), 210);

  ScanTimeouts fast(std::nullopt, simhost::SerialFraming{19200, 'E', 8, 1});
  EXPECT_EQ(fast.first_byte_ms(kAsk), 56);  // 9 bytes of 11 bits at 19200: 5.2 ms

  ScanTimeouts tcp(std::nullopt, std::nullopt);
  EXPECT_EQ(tcp.first_byte_ms(kAsk), kTcpScanTimeoutMs);
  tcp.answered(kAsk, 1.0);
  EXPECT_EQ(tcp.first_byte_ms(kAsk), kTcpScanMinMs);
  tcp.answered(kAsk, 40.0);  // a gateway relaying to a serial line
  EXPECT_EQ(tcp.first_byte_ms(kAsk), 90);

  ScanTimeouts given(500, simhost::SerialFraming{});
  given.answered(kAsk, 1.0);
  EXPECT_EQ(given.first_byte_ms(kAsk), 500);
  EXPECT_EQ(given.whole_ms(kAsk), 500);
}

TEST(AddressList, RunsOfThreeOrMoreBecomeRanges) {
  EXPECT_EQ(address_list({}), "");
  EXPECT_EQ(address_list({2}), "2");
  EXPECT_EQ(address_list({2, 3, 7, 8, 9, 10, 247}), "2, 3, 7-10, 247");
}

}  // namespace
