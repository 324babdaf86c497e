// The frames a trace shows, as they go on the wire.

#include "pk36_poll/line/trace.h"

#include <gtest/gtest.h>

using namespace pk36poll;
using namespace simhost;

namespace {

struct FrameCase {
  const char* name;
  Request request;
  Reply reply;
  const char* sent;      // on a serial line, CRC last
  const char* answered;  // "" when there was no reply
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class Frames : public ::testing::TestWithParam<FrameCase> {};

INSTANTIATE_TEST_SUITE_P(
    Exchanges, Frames,
    ::testing::Values(
        // The textbook frame (read 10 registers from 0 of slave 1); the other CRCs
        // as pymodbus computes them.
        FrameCase{"ReadTextbook", Request::read(0, 10),
                  Reply::registers_read({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "01 03 00 00 00 0a c5 cd",
                  "01 03 14 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0a 8f "
                  "16"},
        FrameCase{"ReadRefused", Request::read(70, 23), Reply::refused(2),
                  "01 03 00 46 00 17 e4 11", "01 83 02 c0 f1"},
        FrameCase{"ReadUnanswered", Request::read(93, 8), Reply::failure("no answer"),
                  "01 03 00 5d 00 08 d5 de", ""},
        FrameCase{"WriteOne", Request::write_one(40, 7), Reply::write_echo(40, 7),
                  "01 06 00 28 00 07 48 00", "01 06 00 28 00 07 48 00"},
        FrameCase{"WriteMany", Request::write_many(40, {1, 2}), Reply::write_echo(40, 2),
                  "01 10 00 28 00 02 04 00 01 00 02 20 10", "01 10 00 28 00 02 c1 c0"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

TEST_P(Frames, AsOnTheWire) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(hex_bytes(request_frame(1, c.request, true)), c.sent);
  EXPECT_EQ(hex_bytes(reply_frame(1, c.request, c.reply, true)), c.answered);
  // Over TCP: the same without the two CRC bytes.
  const std::string sent = c.sent;
  EXPECT_EQ(hex_bytes(request_frame(1, c.request, false)), sent.substr(0, sent.size() - 6));
}

}  // namespace
