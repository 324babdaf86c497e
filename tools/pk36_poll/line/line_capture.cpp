#include "pk36_poll/line/line_capture.h"

#include <algorithm>

#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/line/modbus_frame.h"
#include "simhost/transport.h"

namespace pk36poll {

namespace {

using simhost::kExceptionFlag;
using simhost::kWriteSingleRegister;

// Over TCP: transaction, protocol and length come before the unit id.
constexpr std::size_t kMbapBeforeUnit = 6;
constexpr std::size_t kMbapBytes = kMbapBeforeUnit + 1;
constexpr std::size_t kLongestPdu = 253;
constexpr std::size_t kRtuExceptionBytes = 5;   // slave, function, code, CRC
constexpr std::size_t kRtuFixedBytes = 8;       // slave, function, two words, CRC
constexpr std::size_t kRtuCountedOverhead = 5;  // slave, function, byte count, CRC
constexpr std::size_t kExceptionPduBytes = 2;   // function with the flag, code
constexpr std::size_t kWritePduBytes = 5;       // function, two words
constexpr std::size_t kReadPduOverhead = 2;     // function, byte count
constexpr int kNoExceptionCode = 0;             // no exception Modbus defines
constexpr long kLengthNotYet = 0;
constexpr long kUnknownFunction = -1;

// High byte first: 01 2C is 300. The caller makes sure that at + 1 is inside b.
uint16_t word_at(const std::vector<uint8_t>& b, std::size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// The length of the RTU frame at the front of n bytes, from its header.
long rtu_length(const uint8_t* b, std::size_t n) {
  if (n < 2) return kLengthNotYet;
  const int function = b[1];
  if ((function & kExceptionFlag) != 0) return kRtuExceptionBytes;
  switch (function) {
    case 1:
    case 2:
    case 3:
    case 4:
      // The third byte counts the data bytes: a read of 10 registers has 20 there and makes a
      // frame of 25.
      return n < 3 ? kLengthNotYet : static_cast<long>(kRtuCountedOverhead + b[2]);
    case 5:
    case 6:
    case 15:
    case 16:
      return kRtuFixedBytes;
    default:
      return kUnknownFunction;
  }
}

// A slave that refuses a request sends its function back with the exception flag set, so function
// 3 may return as 0x83.
bool function_fits(int function, const Expected& e) {
  return function == e.function || function == (e.function | kExceptionFlag);
}

// A whole frame of this slave with a good check: the reply, or one that
// does not answer the request. fc: the function's index in b; the PDU's
// bytes are all there, and nothing past them is read.
Verdict judge_pdu(const std::vector<uint8_t>& b, std::size_t fc, std::size_t pdu_bytes, Verdict v,
                  const Expected& e) {
  const int function = b[fc];
  bool fits = false;
  if (function == (e.function | kExceptionFlag)) {
    // Exactly the flagged function and one code, a code Modbus defines.
    fits = pdu_bytes == kExceptionPduBytes && b[fc + 1] != kNoExceptionCode;
  } else if (function == e.function && e.registers < 0) {
    fits = pdu_bytes == kWritePduBytes;
  } else if (function == e.function) {
    const std::size_t data = 2 * static_cast<std::size_t>(e.registers);
    fits = pdu_bytes == kReadPduOverhead + data && b[fc + 1] == data;
  }
  if (!fits) v.finding = Finding::kMismatch;
  return v;
}

Verdict judge_rtu(const std::vector<uint8_t>& b, std::size_t start, const Expected& e) {
  Verdict v;
  v.start = start;
  const std::size_t n = b.size() - start;
  if (n == 0) return v;
  const uint8_t* f = b.data() + start;
  // Decides how a damaged frame is described: cut short or bad CRC if its start looks like our
  // reply, otherwise no frame at all. A lone first byte is judged by the address only.
  const bool ours = f[0] == e.slave && (n < 2 || function_fits(f[1], e));
  const long length = rtu_length(f, n);
  v.finding = ours ? Finding::kCutShort : Finding::kNoFrame;
  if (length == kUnknownFunction) {
    v.finding = Finding::kNoFrame;
    return v;
  }
  if (length == kLengthNotYet || n < static_cast<std::size_t>(length)) {
    // kLengthNotYet is 0, so expected is 0 while the header is incomplete, and plain_text then
    // gives only the number of bytes received.
    v.expected = static_cast<std::size_t>(length);
    return v;
  }
  v.length = static_cast<std::size_t>(length);
  const uint16_t sum = modbus_crc(f, v.length - 2);
  // The CRC travels low byte first: a sum of 0x1234 arrives as 34 12.
  if (f[v.length - 2] != (sum & 0xFF) || f[v.length - 1] != (sum >> 8)) {
    v.finding = ours ? Finding::kBadCrc : Finding::kNoFrame;
    return v;
  }
  // Asked only after the CRC has matched, since before that the address byte may itself be
  // damaged.
  if (f[0] != e.slave) {
    v.finding = Finding::kOtherSlave;
    v.other = f[0];
    return v;
  }
  v.finding = Finding::kReply;
  // The slave byte and the two CRC bytes are not part of the PDU: a 9-byte frame leaves 6.
  return judge_pdu(b, start + 1, v.length - 3, v, e);
}

Verdict judge_tcp(const std::vector<uint8_t>& b, std::size_t start, const Expected& e) {
  Verdict v;
  v.start = start;
  const std::size_t n = b.size() - start;
  if (n == 0) return v;
  const uint8_t* f = b.data() + start;
  v.finding = Finding::kCutShort;
  // The protocol field must be zero, which four bytes are enough to disprove, even when the header
  // is not yet whole.
  if (n >= 4 && (f[2] != 0 || f[3] != 0)) v.finding = Finding::kNoFrame;
  if (n < kMbapBytes) return v;
  const std::size_t length = word_at(b, start + 4);
  // The field covers the unit id and at least a function, hence the lower limit of 2.
  if (v.finding == Finding::kNoFrame || length < 2 || length > kLongestPdu + 1) {
    v.finding = Finding::kNoFrame;
    return v;
  }
  // The length field does not count the six bytes up to and including itself: a value of 7 makes a
  // frame of 13.
  v.expected = kMbapBeforeUnit + length;
  if (n < v.expected) return v;
  v.length = v.expected;
  v.finding = Finding::kReply;
  const int transaction = word_at(b, start);
  // Compared before the unit, so a late reply is reported as late whichever unit sent it.
  if (transaction != e.transaction) {
    v.finding = Finding::kEarlier;
    v.other = transaction;
  } else if (f[kMbapBeforeUnit] != e.slave) {
    v.finding = Finding::kOtherSlave;
    v.other = f[kMbapBeforeUnit];
  } else {
    return judge_pdu(b, start + kMbapBytes, length - 1, v, e);
  }
  return v;
}

Verdict judge_at(const Capture& c, std::size_t start, const Expected& e) {
  return c.tcp ? judge_tcp(c.received, start, e) : judge_rtu(c.received, start, e);
}

void set_aside(Verdict& found, const Verdict& frame) {
  if (found.aside != Finding::kSilent) return;
  found.aside = frame.finding;
  found.aside_other = frame.other;
  found.aside_start = frame.start;
  found.aside_length = frame.length;
}

// The bytes from `from` on, walked for the reply: a whole frame that is not
// it (another slave's, one with a bad CRC, one that does not answer) and
// bytes that fit no frame are set aside, and the walk goes on after them.
// Without the reply: the start of one cut short, else the first frame set
// aside, else the bytes that fit no frame.
Verdict find_reply(const Capture& c, std::size_t from, const Expected& e) {
  const std::size_t n = c.received.size();
  Verdict first_frame, cut, found;
  first_frame.finding = cut.finding = Finding::kSilent;
  std::size_t at = from;
  while (at < n) {
    Verdict v = judge_at(c, at, e);
    if (v.finding == Finding::kReply) {
      v.before = at - from;
      v.after = n - (at + v.length);
      v.aside = found.aside;
      v.aside_other = found.aside_other;
      v.aside_start = found.aside_start;
      v.aside_length = found.aside_length;
      return v;
    }
    if (v.length > 0 && v.finding != Finding::kNoFrame) {
      if (first_frame.finding == Finding::kSilent) first_frame = v;
      set_aside(found, v);
      at += v.length;
      continue;
    }
    if (v.finding == Finding::kCutShort && cut.finding == Finding::kSilent) cut = v;
    // A TCP stream out of step has no frame boundary left to find.
    if (c.tcp) break;
    ++at;
  }
  Verdict v = cut.finding != Finding::kSilent           ? cut
              : first_frame.finding != Finding::kSilent ? first_frame
                                                        : Verdict{};
  if (v.finding == Finding::kSilent && n > from) {
    v.finding = Finding::kNoFrame;
    v.start = from;
    if (c.tcp && at < n) v = judge_at(c, at, e);
  }
  v.aside = found.aside;
  v.aside_other = found.aside_other;
  v.aside_start = found.aside_start;
  v.aside_length = found.aside_length;
  v.before = v.start - from;
  return v;
}

bool starts_with_request(const Capture& c, const Expected& e) {
  const auto& r = c.received;
  // A TCP peer hears nothing of what was sent: there is no echo.
  if (c.tcp || c.sent.empty() || r.size() < c.sent.size()) return false;
  if (!std::equal(c.sent.begin(), c.sent.end(), r.begin())) return false;
  // Function 6's reply is the request itself: only a second copy shows an echo.
  return e.function != kWriteSingleRegister || r.size() > c.sent.size();
}

std::string hex_spaced(const std::vector<uint8_t>& bytes, const std::vector<double>* at,
                       double gap_ms, bool tcp) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    if (i > 0 && at != nullptr && gap_ms > 0 && (*at)[i] - (*at)[i - 1] >= gap_ms)
      text += printf_text("(+%.2f ms) ", (*at)[i] - (*at)[i - 1]);
    if (tcp && i == kMbapBeforeUnit) text += "| ";
    text += printf_text("%02x", bytes[i]);
  }
  return text;
}

std::string count_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The finding alone, without the bytes before it.
std::string plain_text(Finding f, const Verdict& v, const Capture& c, const Expected& e,
                       int timeout_ms) {
  const std::string who = c.tcp ? "unit " : "slave ";
  const std::size_t got = c.received.size() - v.start;
  switch (f) {
    case Finding::kReply:
      return "";
    case Finding::kSilent:
      return "no answer within " + std::to_string(timeout_ms) + " ms";
    case Finding::kEcho:
      break;
    case Finding::kOtherSlave:
      if (v.other == e.previous_slave)
        return "the reply of " + who + std::to_string(v.other) +
               " to the request before, late, and none from " + std::to_string(e.slave);
      return "a reply from " + who + std::to_string(v.other) + ", not " + std::to_string(e.slave) +
             " (another " + (c.tcp ? "unit" : "slave") +
             " answered: two with one address, or another master on the line)";
    case Finding::kBadCrc:
      return "a reply with a bad CRC (noise or wiring: check the termination, the ground and "
             "the A/B pair)";
    case Finding::kCutShort:
      return "a reply cut short: " +
             (v.expected > 0 ? std::to_string(got) + " of " + count_text(v.expected)
                             : count_text(got)) +
             " within " + std::to_string(timeout_ms) +
             " ms (the time-out too short for this meter, or a line fault)";
    case Finding::kNoFrame:
      return c.tcp ? count_text(got) +
                         " that are not Modbus TCP (not a Modbus TCP server, or a gateway that "
                         "passes RTU frames)"
                   : count_text(got) +
                         " that fit no Modbus frame (the baud rate or the parity is probably "
                         "wrong)";
    case Finding::kEarlier:
      return "the reply to an earlier request (transaction " + std::to_string(v.other) +
             ", this one " + std::to_string(e.transaction) + "): it came too late";
    case Finding::kMismatch:
      return "a reply from " + who + std::to_string(e.slave) + " that does not answer the request";
  }
  return "";
}

std::string echo_or_plain_text(const Verdict& v, const Capture& c, const Expected& e,
                               int timeout_ms);

}  // namespace

Verdict judge(const Capture& c, const Expected& e) {
  if (starts_with_request(c, e)) {
    const Verdict rest = find_reply(c, c.sent.size(), e);
    Verdict v = rest;
    v.finding = Finding::kEcho;
    v.after_echo = rest.finding;
    return v;
  }
  Verdict v = find_reply(c, 0, e);
  const auto& r = c.received;
  v.may_be_echo = !c.tcp && !r.empty() && r.size() < c.sent.size() &&
                  std::equal(r.begin(), r.end(), c.sent.begin());
  return v;
}

simhost::ReplyKind kind_of(const Verdict& v, const Expected& e) {
  using simhost::ReplyKind;
  switch (v.finding == Finding::kEcho && v.after_echo != Finding::kSilent ? v.after_echo
                                                                          : v.finding) {
    case Finding::kReply:
      return ReplyKind::kOk;
    case Finding::kSilent:
      return ReplyKind::kSilent;
    case Finding::kEcho:
      return ReplyKind::kEcho;
    case Finding::kOtherSlave:
      return v.other == e.previous_slave ? ReplyKind::kLate : ReplyKind::kCollision;
    case Finding::kBadCrc:
    case Finding::kMismatch:
      return ReplyKind::kBadFrame;
    case Finding::kCutShort:
      return ReplyKind::kCutShort;
    case Finding::kNoFrame:
      return ReplyKind::kNoise;
    case Finding::kEarlier:
      return ReplyKind::kLate;
  }
  return ReplyKind::kLineFault;
}

bool may_complete(const Verdict& v) {
  const Finding f = v.finding == Finding::kEcho ? v.after_echo : v.finding;
  // What came may be set aside: the reply may still follow it.
  return f == Finding::kSilent || f == Finding::kCutShort || f == Finding::kNoFrame ||
         f == Finding::kOtherSlave || f == Finding::kEarlier;
}

bool complete_reply(const Verdict& v) {
  if (v.may_be_echo) return false;
  return v.finding == Finding::kReply ||
         (v.finding == Finding::kEcho && v.after_echo == Finding::kReply);
}

std::string finding_text(const Verdict& v, const Capture& c, const Expected& e, int timeout_ms) {
  std::string text = echo_or_plain_text(v, c, e, timeout_ms);
  // A plain good reply has an empty text and stays so, even if another reader was noticed.
  if (!c.taken_by_another || text.empty()) return text;
  // What is left says nothing of the line: another reader took bytes from it.
  if (v.finding == Finding::kSilent)
    return text + "; another program is reading this port and took the reply (fuser names it)";
  return "only " + count_text(c.received.size()) +
         " of a reply: another program is reading this port and took the others (fuser names it)";
}

namespace {

std::string echo_or_plain_text(const Verdict& v, const Capture& c, const Expected& e,
                               int timeout_ms) {
  if (v.finding != Finding::kEcho) return plain_text(v.finding, v, c, e, timeout_ms);
  std::string text =
      "the request came back as it was sent, an echo (a half-duplex adapter that hears "
      "itself: switch its echo off)";
  switch (v.after_echo) {
    case Finding::kReply:
      return text + ", then the reply";
    case Finding::kSilent:
      return text + ", and no reply";
    default:
      return text + ", then " + plain_text(v.after_echo, v, c, e, timeout_ms);
  }
}

}  // namespace

std::string received_text(const Capture& c) {
  return hex_spaced(c.received, &c.received_ms, c.gap_ms, c.tcp);
}

std::string sent_text(const Capture& c) { return hex_spaced(c.sent, nullptr, 0, c.tcp); }

namespace {

// The PDU of the frame judged: its first byte in received and its length,
// both within the frame; 0 bytes for a frame that is not whole.
std::size_t pdu_at(const Capture& c, const Verdict& v, std::size_t& fc) {
  const std::size_t head = c.tcp ? kMbapBytes : 1;
  const std::size_t tail = c.tcp ? 0 : 2;
  fc = v.start + head;
  if (v.length < head + tail || v.start + v.length > c.received.size()) return 0;
  return v.length - head - tail;
}

}  // namespace

std::vector<uint16_t> frame_words(const Capture& c, const Verdict& v) {
  std::size_t fc = 0;
  const std::size_t pdu = pdu_at(c, v, fc);
  std::vector<uint16_t> words;
  if (pdu < kReadPduOverhead || (c.received[fc] & kExceptionFlag) != 0) return words;
  const auto& b = c.received;
  const bool read = b[fc] <= simhost::kReadInputRegisters;
  const std::size_t first = read ? fc + kReadPduOverhead : fc + 1;
  const std::size_t count = read ? b[fc + 1] / 2 : 2;
  for (std::size_t k = 0; k < count && first + 2 * k + 1 < fc + pdu; ++k)
    words.push_back(word_at(b, first + 2 * k));
  return words;
}

int frame_exception(const Capture& c, const Verdict& v) {
  std::size_t fc = 0;
  const std::size_t pdu = pdu_at(c, v, fc);
  if (pdu != kExceptionPduBytes || (c.received[fc] & kExceptionFlag) == 0) return 0;
  return c.received[fc + 1];
}

}  // namespace pk36poll
