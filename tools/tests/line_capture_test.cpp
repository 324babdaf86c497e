// What the bytes of an exchange are judged to be, on both transports.

#include "pk36_poll/line/line_capture.h"

#include <gtest/gtest.h>

#include "pk36_poll/line/modbus_frame.h"
#include "pk36_poll/line/modbus_line.h"

using namespace pk36poll;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the sum low byte first, as Modbus RTU sends it: for 01 03 02 09 01 it is 0xD47F, so 7F
// D4 follows.
Bytes with_crc(Bytes frame) {
  const uint16_t sum = modbus_crc(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(sum & 0xFF));
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  return frame;
}

Bytes joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kRequest = with_crc({1, 3, 0, 70, 0, 1});  // slave 1, one register from 70
// Answers kRequest: a byte count of 2, then the one register, 0x0901. With the CRC it is 7 bytes
// long, the 7 in "4 of 7 bytes".
const Bytes kReply = with_crc({1, 3, 2, 0x09, 0x01});
// The length counts what follows these six bytes: unit, function, byte count and two data bytes
// make 5, so a whole reply is 6 + 5 = 11 bytes. What a case joins on begins with the unit.
const Bytes kMbap = {0, 7, 0, 0, 0, 5};  // transaction 7, five bytes follow

struct JudgeCase {
  const char* name;
  bool tcp;
  Bytes received;
  Finding finding;
  const char* text;  // part of the finding's text ("" for the reply)
};

// GoogleTest finds this through the type's namespace and prints the case's name; otherwise it
// would dump the struct's bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

// The plain tests below share this name without using this class: the parameterized cases run as
// Bytes/Judge, so the two suites stay apart.
class Judge : public ::testing::TestWithParam<JudgeCase> {};

// A read reply's third byte gives its length: 1 3 2 means 3 + 2 + 2 = 7 bytes, so four of them are
// cut short and seven with a wrong sum are a bad CRC. TooManyRegisters has a right CRC but carries
// two registers where one was asked for. Each name becomes part of a test's name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Judge,
    ::testing::Values(
        JudgeCase{"Reply", false, kReply, Finding::kReply, ""},
        JudgeCase{"Exception", false, with_crc({1, 0x83, 2}), Finding::kReply, ""},
        JudgeCase{"Silence", false, {}, Finding::kSilent, "no answer within 100 ms"},
        JudgeCase{"BadCrc",
                  false,
                  {1, 3, 2, 0x09, 0x01, 0x00, 0x00},
                  Finding::kBadCrc,
                  "a reply with a bad CRC"},
        JudgeCase{"CutShort",
                  false,
                  {1, 3, 2, 0x09},
                  Finding::kCutShort,
                  "a reply cut short: 4 of 7 bytes within 100 ms"},
        JudgeCase{"UnknownFunction",
                  false,
                  {0xF8, 0x00, 0xFE},
                  Finding::kNoFrame,
                  "3 bytes that fit no Modbus frame"},
        JudgeCase{"BadCrcFromNobody",
                  false,
                  {0x7E, 3, 2, 1, 2, 3, 4},
                  Finding::kNoFrame,
                  "fit no Modbus frame"},
        JudgeCase{"OtherSlave", false, with_crc({2, 3, 2, 0x09, 0x01}), Finding::kOtherSlave,
                  "a reply from slave 2, not 1 (another slave answered"},
        JudgeCase{"EchoThenReply", false, joined(kRequest, kReply), Finding::kEcho,
                  "an echo (a half-duplex adapter that hears itself: switch its echo off), "
                  "then the reply"},
        JudgeCase{"EchoAlone", false, kRequest, Finding::kEcho, "echo off), and no reply"},
        JudgeCase{"TooManyRegisters", false, with_crc({1, 3, 4, 0, 1, 0, 2}), Finding::kMismatch,
                  "does not answer the request"},
        JudgeCase{"TcpReply", true, joined(kMbap, {1, 3, 2, 0x09, 0x01}), Finding::kReply, ""},
        JudgeCase{"TcpEarlier", true, joined({0, 6, 0, 0, 0, 5}, {1, 3, 2, 0x09, 0x01}),
                  Finding::kEarlier, "(transaction 6, this one 7): it came too late"},
        JudgeCase{"TcpOtherUnit", true, joined(kMbap, {9, 3, 2, 0x09, 0x01}), Finding::kOtherSlave,
                  "a reply from unit 9, not 1"},
        JudgeCase{"TcpNotMbap",
                  true,
                  {0x01, 0x03, 0x02, 0x09, 0x01, 0x78, 0xF5},
                  Finding::kNoFrame,
                  "7 bytes that are not Modbus TCP"},
        JudgeCase{"TcpCutShort", true, joined(kMbap, {1, 3}), Finding::kCutShort,
                  "a reply cut short: 8 of 11 bytes"},
        // An exception is the flagged function and one code, not 0; any
        // other is no reply, and nothing is read past it.
        JudgeCase{"ExceptionCodeZero", false, with_crc({1, 0x83, 0}), Finding::kMismatch,
                  "does not answer the request"},
        JudgeCase{"TcpException", true, {0, 7, 0, 0, 0, 3, 1, 0x83, 2}, Finding::kReply, ""},
        JudgeCase{"TcpExceptionWithoutCode",
                  true,
                  {0, 7, 0, 0, 0, 2, 1, 0x83},
                  Finding::kMismatch,
                  "does not answer the request"},
        JudgeCase{"TcpExceptionCodeZero",
                  true,
                  {0, 7, 0, 0, 0, 3, 1, 0x83, 0},
                  Finding::kMismatch,
                  "does not answer the request"},
        JudgeCase{"TcpExceptionTooLong",
                  true,
                  {0, 7, 0, 0, 0, 4, 1, 0x83, 2, 0},
                  Finding::kMismatch,
                  "does not answer the request"},
        JudgeCase{"TcpReadTooShort",
                  true,
                  {0, 7, 0, 0, 0, 3, 1, 3, 2},
                  Finding::kMismatch,
                  "does not answer the request"},
        // The reply is found among bytes set aside; without it, what came is named.
        JudgeCase{"NoiseThenReply", false, joined({0xFF, 0x01}, kReply), Finding::kReply, ""},
        JudgeCase{"ReplyThenAByte", false, joined(kReply, {0x00}), Finding::kReply, ""},
        JudgeCase{"OtherSlaveThenReply", false, joined(with_crc({2, 3, 2, 7, 7}), kReply),
                  Finding::kReply, ""},
        JudgeCase{"NoiseThenCutShort",
                  false,
                  {0xFF, 1, 3, 2, 9},
                  Finding::kCutShort,
                  "a reply cut short: 4 of 7 bytes"},
        JudgeCase{"NoiseAndABadCrc",
                  false,
                  {0xFF, 1, 3, 2, 9, 1, 0, 0},
                  Finding::kBadCrc,
                  "a reply with a bad CRC"},
        JudgeCase{"EchoNoiseReply", false, joined(joined(kRequest, {0xFF}), kReply), Finding::kEcho,
                  "then the reply"},
        JudgeCase{
            "TcpEarlierThenReply", true,
            joined(joined({0, 6, 0, 0, 0, 5}, {1, 3, 2, 1, 1}), joined(kMbap, {1, 3, 2, 9, 1})),
            Finding::kReply, ""}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

TEST_P(Judge, NamesWhatCame) {
  const JudgeCase& c = GetParam();
  Capture capture;
  capture.tcp = c.tcp;
  capture.sent = c.tcp ? joined({0, 7, 0, 0, 0, 6}, {1, 3, 0, 70, 0, 1}) : kRequest;
  capture.received = c.received;
  capture.received_ms.assign(c.received.size(), 1.0);
  // Slave, function, registers asked for and transaction. The 7 matches kMbap; an RTU frame
  // carries no transaction to compare it with.
  const Expected expected{1, 3, 1, 7};
  const Verdict verdict = judge(capture, expected);
  EXPECT_EQ(verdict.finding, c.finding);
  const std::string text = finding_text(verdict, capture, expected, 100);
  EXPECT_NE(text.find(c.text), std::string::npos) << text;
  // An empty text is found in any string, so the check above proves nothing for a reply.
  if (c.finding == Finding::kReply) {
    EXPECT_EQ(text, "");
  }
}

// A write of one register is answered with the same 8 bytes, so the bytes alone cannot tell an
// echo from the reply: one copy counts as the reply, two as an echo and the reply.
TEST(Judge, FunctionSixsReplyIsItsRequestSoOnlyASecondCopyIsAnEcho) {
  Capture capture;
  capture.sent = with_crc({1, 6, 0, 40, 0, 5});
  capture.received = capture.sent;
  const Expected expected{1, 6, -1, 0};
  EXPECT_EQ(judge(capture, expected).finding, Finding::kReply);
  capture.received = joined(capture.sent, capture.sent);
  EXPECT_EQ(judge(capture, expected).finding, Finding::kEcho);
}

TEST(Judge, AnAcceptedFrameGivesItsWordsOrItsCode) {
  struct Case {
    bool tcp;
    Bytes received;
    Expected expected;
    std::vector<uint16_t> words;
    int exception;
  };
  // Function 6's words are the register and value it repeats, 40 and 5. 0x83 and 0x90 are
  // functions 3 and 16 with 0x80 added, followed by the code, 2 and 4. In the last row the length
  // 7 is unit, function, byte count and four data bytes.
  const Case cases[] = {
      {false, kReply, {1, 3, 1, 0}, {0x0901}, 0},
      {false, with_crc({1, 0x83, 2}), {1, 3, 1, 0}, {}, 2},
      {false, with_crc({1, 6, 0, 40, 0, 5}), {1, 6, -1, 0}, {40, 5}, 0},
      {true, {0, 7, 0, 0, 0, 3, 1, 0x90, 4}, {1, 16, -1, 7}, {}, 4},
      {true, {0, 7, 0, 0, 0, 7, 1, 3, 4, 0, 1, 0, 2}, {1, 3, 2, 7}, {1, 2}, 0},
  };
  for (const Case& c : cases) {
    Capture capture;
    capture.tcp = c.tcp;
    capture.received = c.received;
    capture.received_ms.assign(c.received.size(), 1.0);
    const Verdict verdict = judge(capture, c.expected);
    // The words and the exception code are taken from the frame the verdict accepted, so without a
    // reply the checks below would mean nothing and the test ends here.
    ASSERT_EQ(verdict.finding, Finding::kReply) << received_text(capture);
    EXPECT_EQ(frame_words(capture, verdict), c.words) << received_text(capture);
    EXPECT_EQ(frame_exception(capture, verdict), c.exception) << received_text(capture);
  }
}

TEST(Judge, NamesWhatWasSetAsideAroundTheReply) {
  Capture capture;
  capture.sent = kRequest;
  // Slave 2's frame of 7 bytes and the stray 0xFF make the 8 bytes before the reply; the two zeros
  // are the 2 after it.
  capture.received = joined(joined(with_crc({2, 3, 2, 7, 7}), {0xFF}), joined(kReply, {0, 0}));
  const Verdict v = judge(capture, {1, 3, 1, 0, 2});
  ASSERT_EQ(v.finding, Finding::kReply);
  EXPECT_EQ(v.before, 8u);
  EXPECT_EQ(v.after, 2u);
  EXPECT_EQ(v.aside, Finding::kOtherSlave);
  EXPECT_EQ(v.aside_other, 2);
  EXPECT_EQ(frame_words(capture, v), std::vector<uint16_t>{0x0901});
}

TEST(Judge, EachOutcomeHasItsKindAndTheWaitGoesOnPastWhatMayBeSetAside) {
  using simhost::ReplyKind;
  struct Case {
    Bytes received;
    // The slave asked before this one, 0 for none. It turns the same frame from slave 2 from a
    // collision into a late reply.
    int previous_slave;
    ReplyKind kind;
    bool wait_on;
  };
  // The wait goes on after silence, noise, part of a frame, another slave's frame or an echo,
  // since the reply may still follow. It ends at a reply, an exception, or a whole frame from the
  // slave asked that has a bad CRC or the wrong size.
  const Case cases[] = {
      {kReply, 0, ReplyKind::kOk, false},
      {with_crc({1, 0x83, 2}), 0, ReplyKind::kOk, false},
      {{}, 0, ReplyKind::kSilent, true},
      {{0xF8, 0x00, 0xFE}, 0, ReplyKind::kNoise, true},
      {{1, 3, 2, 9}, 0, ReplyKind::kCutShort, true},
      {{1, 3, 2, 9, 1, 0, 0}, 0, ReplyKind::kBadFrame, false},
      {with_crc({1, 3, 4, 0, 1, 0, 2}), 0, ReplyKind::kBadFrame, false},
      {with_crc({2, 3, 2, 9, 1}), 0, ReplyKind::kCollision, true},
      {with_crc({2, 3, 2, 9, 1}), 2, ReplyKind::kLate, true},
      {kRequest, 0, ReplyKind::kEcho, true},
      {joined(kRequest, {0xF8}), 0, ReplyKind::kNoise, true},
  };
  for (const Case& c : cases) {
    Capture capture;
    capture.sent = kRequest;
    capture.received = c.received;
    capture.received_ms.assign(c.received.size(), 1.0);
    const Expected expected{1, 3, 1, 0, c.previous_slave};
    const Verdict v = judge(capture, expected);
    EXPECT_EQ(kind_of(v, expected), c.kind) << received_text(capture);
    EXPECT_EQ(may_complete(v), c.wait_on) << received_text(capture);
  }
}

// The reply to function 6 repeats the request, header included, so received begins with all of
// sent. The extra byte must not turn that match into an echo, nor keep the reply from counting as
// complete.
TEST(Judge, OverTcpAWriteReplyWithAByteAfterItIsNoEcho) {
  Capture capture;
  capture.tcp = true;
  capture.sent = {0, 7, 0, 0, 0, 6, 1, 6, 0, 40, 0, 7};
  capture.received = joined(capture.sent, {0});
  const Verdict verdict = judge(capture, {1, 6, -1, 7});
  EXPECT_EQ(verdict.finding, Finding::kReply);
  EXPECT_TRUE(complete_reply(verdict));
}

TEST(Judge, AnEchosStartIsNoReplyEvenWhenItLooksLikeOne) {
  // Slave 4, one register from 0x02b0: the echo's first 7 bytes read as a
  // reply of one register with a CRC that fits.
  Capture capture;
  // The request is 04 03 02 B0 00 01 and its CRC. Read as a reply, 02 is the byte count, B0 00 the
  // data, and 01 with the CRC's low byte the checksum.
  capture.sent = with_crc({4, 3, 0x02, 0xb0, 0, 1});
  const Expected expected{4, 3, 1, 0};
  capture.received.assign(capture.sent.begin(), capture.sent.end() - 1);
  // The case rests on judge() accepting these 7 bytes; the next line holds the point, that
  // complete_reply() does not. The two answers are not interchangeable while bytes are still
  // coming in.
  ASSERT_EQ(judge(capture, expected).finding, Finding::kReply) << "the case shows no fault";
  EXPECT_FALSE(complete_reply(judge(capture, expected)));
  capture.received = capture.sent;
  EXPECT_EQ(judge(capture, expected).finding, Finding::kEcho);
  // With a real reply after the whole echo the exchange is complete, though an echo followed by a
  // reply has the finding kEcho.
  capture.received = joined(capture.sent, with_crc({4, 3, 2, 0, 9}));
  EXPECT_TRUE(complete_reply(judge(capture, expected)));
}

TEST(ReceivedText, ShowsLongGapsAndTheMbapBar) {
  Capture capture;
  capture.received = {1, 3, 2, 9};
  // The step 15.7 - 1.2 = 14.5 ms is over the gap_ms of 2.0 and is shown; the steps of 0.2 ms are
  // not.
  capture.received_ms = {1.0, 1.2, 15.7, 15.9};
  capture.gap_ms = 2.0;
  EXPECT_EQ(received_text(capture), "01 03 (+14.50 ms) 02 09");
  Capture tcp;
  tcp.tcp = true;
  tcp.received = joined(kMbap, {1, 3});
  tcp.received_ms.assign(tcp.received.size(), 0.5);
  EXPECT_EQ(received_text(tcp), "00 07 00 00 00 05 | 01 03");
}

TEST(TakenByAnother, NamesTheOtherReaderRatherThanTheLine) {
  Capture capture;
  capture.sent = kRequest;
  capture.received = {3, 2, 9, 1};  // the first byte went to the other reader
  capture.received_ms.assign(4, 1.0);
  capture.taken_by_another = true;
  const Expected expected{1, 3, 1, 0};
  EXPECT_EQ(finding_text(judge(capture, expected), capture, expected, 100),
            "only 4 bytes of a reply: another program is reading this port and took the others "
            "(fuser names it)");
}

}  // namespace

namespace {

// A late reply is given as the slave, the milliseconds and whether it was already waiting; the
// second argument picks "unit" over "slave". The time is shown in whole milliseconds, 412.3 as
// 412.
TEST(LateReply, NamesTheTimeOutItNeeds) {
  EXPECT_EQ(late_reply_text({1, 412.3, false}, false),
            "slave 1 answered after 412 ms: set --timeout 500 or more");
  EXPECT_EQ(late_reply_text({9, 40.0, false}, true),
            "unit 9 answered after 40 ms: set --timeout 100 or more");
  // A margin on top of the time, rounded up to a step.
  EXPECT_EQ(timeout_for_ms(450.0), 500);
  // 450 is the edge: it still gets 500, while half a millisecond more moves to the next step, 600.
  EXPECT_EQ(timeout_for_ms(450.5), 600);
  const std::string waiting = late_reply_text({2, 1320.0, true}, false);
  // rfind from position 0 matches only at the start, so this pins the opening words and leaves the
  // rest of the text open.
  EXPECT_EQ(waiting.rfind("slave 2 answered late: its reply was waiting before the next request",
                          0),
            0u)
      << waiting;
}

}  // namespace
