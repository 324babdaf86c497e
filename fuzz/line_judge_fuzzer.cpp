// The bench tool's judge of a reply, on any bytes a peer may send, arriving
// in any pieces at any times, on an RTU line or over TCP.
//
// Input: a head of kHeadBytes, then pieces, each a length byte, a delay byte
// (tenths of a millisecond after the piece before) and that many bytes.
//   head[0]  bit 0: TCP; bits 1-2: the request (kRequests); bit 3: the
//            received bytes start with the request as sent (an echo)
//   head[1]  the slave; head[2] the registers read (1 + head[2] % 125)
//   head[3], head[4]  the TCP transaction
//
// The pieces go to the judge one at a time, as the line's wait hands them
// over, until it calls the reply complete; then the bytes are judged as a
// whole, as at the end of the wait. A reply it accepts must be a frame of
// exactly the expected shape (slave, function, length, byte count, CRC or
// MBAP header), whose words or exception code are the frame's own; every
// text of the finding is made too. AddressSanitizer sees any read past the
// bytes received.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pk36_poll/line/line_capture.h"
#include "pk36_poll/line/modbus_frame.h"
#include "support/fuzz_host.h"

namespace {

using pk36poll::Capture;
using pk36poll::Expected;
using pk36poll::Finding;
using pk36poll::Verdict;
using simhost::Request;

constexpr std::size_t kHeadBytes = 5;
constexpr std::size_t kMbapBytes = 7;
constexpr int kExceptionFlag = 0x80;
constexpr int kMaxRegisters = 125;
constexpr double kDelayUnitMs = 0.1;
constexpr int kTimeoutMs = 1000;

// The oracle's own CRC, written from the algorithm, not taken from the tool.
uint16_t crc16(const uint8_t* data, std::size_t n) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

Request request_of(uint8_t head0, int registers) {
  switch ((head0 >> 1) & 3) {
    case 0:
      return Request::read(70, registers);
    case 1:
      return Request::read_input(70, registers);
    case 2:
      return Request::write_one(40, 7);
    default:
      return Request::write_many(40, {1, 2});
  }
}

std::vector<uint8_t> sent_frame(bool tcp, int slave, const Request& request, int transaction) {
  std::vector<uint8_t> pdu = pk36poll::request_frame(slave, request, !tcp);
  if (!tcp) return pdu;
  std::vector<uint8_t> frame = {
      static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction & 0xFF), 0, 0,
      static_cast<uint8_t>(pdu.size() >> 8),  static_cast<uint8_t>(pdu.size() & 0xFF)};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

// The PDU of an accepted frame (function first) is what the request expects.
void check_pdu(const uint8_t* pdu, std::size_t n, const Expected& e, const Capture& c,
               const Verdict& v) {
  FUZZ_CHECK(n >= 2);
  if (pdu[0] == (e.function | kExceptionFlag)) {
    FUZZ_CHECK(n == 2 && pdu[1] != 0);
    FUZZ_CHECK(pk36poll::frame_exception(c, v) == pdu[1]);
    return;
  }
  FUZZ_CHECK(pdu[0] == e.function);
  FUZZ_CHECK(pk36poll::frame_exception(c, v) == 0);
  const std::vector<uint16_t> words = pk36poll::frame_words(c, v);
  if (e.registers < 0) {
    FUZZ_CHECK(n == 5 && words.size() == 2);
    FUZZ_CHECK(words[0] == ((pdu[1] << 8) | pdu[2]) && words[1] == ((pdu[3] << 8) | pdu[4]));
    return;
  }
  const auto count = static_cast<std::size_t>(e.registers);
  FUZZ_CHECK(n == 2 + 2 * count && pdu[1] == 2 * count && words.size() == count);
  for (std::size_t k = 0; k < count; ++k)
    FUZZ_CHECK(words[k] == ((pdu[2 + 2 * k] << 8) | pdu[3 + 2 * k]));
}

void check_accepted(const Capture& c, const Verdict& v, const Expected& e) {
  FUZZ_CHECK(v.start + v.length <= c.received.size());
  const uint8_t* f = c.received.data() + v.start;
  // After an echo, and past what was set aside: the frame starts no sooner.
  if (v.finding == Finding::kEcho) FUZZ_CHECK(!c.tcp && v.start - v.before == c.sent.size());
  FUZZ_CHECK(v.before <= v.start);
  if (c.tcp) {
    FUZZ_CHECK(v.length >= kMbapBytes + 1);
    FUZZ_CHECK(((f[0] << 8) | f[1]) == e.transaction && f[2] == 0 && f[3] == 0);
    FUZZ_CHECK(static_cast<std::size_t>((f[4] << 8) | f[5]) == v.length - 6);
    FUZZ_CHECK(f[6] == e.slave);
    check_pdu(f + kMbapBytes, v.length - kMbapBytes, e, c, v);
    return;
  }
  FUZZ_CHECK(v.length >= 5 && f[0] == e.slave);
  const uint16_t sum = crc16(f, v.length - 2);
  FUZZ_CHECK(f[v.length - 2] == (sum & 0xFF) && f[v.length - 1] == (sum >> 8));
  check_pdu(f + 1, v.length - 3, e, c, v);
}

bool accepted(const Verdict& v) {
  return v.finding == Finding::kReply ||
         (v.finding == Finding::kEcho && v.after_echo == Finding::kReply);
}

void judge_all(const Capture& c, const Expected& e) {
  const Verdict v = pk36poll::judge(c, e);
  if (accepted(v)) check_accepted(c, v, e);
  // Every text a person may see of these bytes.
  (void)pk36poll::finding_text(v, c, e, kTimeoutMs);
  (void)pk36poll::received_text(c);
  (void)pk36poll::sent_text(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < kHeadBytes) return 0;
  const bool tcp = (data[0] & 1) != 0;
  const Request request = request_of(data[0], 1 + data[2] % kMaxRegisters);
  const int transaction = (data[3] << 8) | data[4];
  const Expected expected{data[1], pk36poll::function_of(request),
                          request.kind == Request::Kind::kRead ? request.count : -1, transaction};
  Capture c;
  c.tcp = tcp;
  c.gap_ms = 1.0;
  c.sent = sent_frame(tcp, data[1], request, transaction);
  if ((data[0] & 8) != 0) {
    c.received = c.sent;
    c.received_ms.assign(c.sent.size(), 0.0);
  }
  double t = 0;
  for (std::size_t at = kHeadBytes; at + 2 <= size;) {
    const std::size_t n = std::min<std::size_t>(data[at], size - at - 2);
    t += data[at + 1] * kDelayUnitMs;
    c.received.insert(c.received.end(), data + at + 2, data + at + 2 + n);
    c.received_ms.insert(c.received_ms.end(), n, t);
    at += 2 + n;
    const Verdict v = pk36poll::judge(c, expected);
    if (pk36poll::complete_reply(v)) {
      check_accepted(c, v, expected);
      break;
    }
  }
  judge_all(c, expected);
  return 0;
}
