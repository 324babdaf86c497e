#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "simhost/transport.h"

// What went over the line in one exchange, byte by byte, as the port saw it,
// and what those bytes are: the reply, or which fault they show.
namespace pk36poll {

struct Capture {
  bool tcp = false;
  // Bytes already waiting before the request went out: a late reply.
  std::vector<uint8_t> stale;
  // The slave whose late reply they were found to be (0: not one).
  int stale_reply_of = 0;
  // The request as written: RTU with its CRC, TCP with its MBAP header.
  std::vector<uint8_t> sent;
  std::vector<uint8_t> received;
  std::vector<double> received_ms;  // each byte's arrival, after the request was written
  // The port said there were bytes, but another program had read them.
  bool taken_by_another = false;
  // Gaps between bytes at least this long are worth showing.
  double gap_ms = 0;
  // When the request went out ("18:20:01.123"), and how long its bytes
  // take on the wire (0 over TCP): arrivals count from its end.
  std::string sent_clock;
  double request_wire_ms = 0;
};

enum class Finding {
  kReply,       // the reply to the request (an exception included)
  kSilent,      // nothing came
  kEcho,        // the request came back first (then: what followed it)
  kOtherSlave,  // a whole frame from another slave or unit
  kBadCrc,      // a frame of the expected shape whose CRC does not fit
  kCutShort,    // the start of a frame, and no more
  kNoFrame,     // bytes that fit no Modbus frame
  kEarlier,     // over TCP, the reply to another transaction
  kMismatch,    // a whole frame from this slave that does not answer the request
};

struct Verdict {
  Finding finding = Finding::kSilent;
  std::size_t start = 0;     // the frame judged: its first byte in received
  std::size_t length = 0;    // its bytes, when whole
  std::size_t expected = 0;  // a frame cut short: the bytes it would have had
  int other = 0;             // the other slave, or the other transaction
  Finding after_echo = Finding::kSilent;
  // On a serial line, the bytes so far are the start of the request: an
  // echo may be under way, whatever they look like.
  bool may_be_echo = false;
  // Bytes set aside before the frame judged (noise, frames that are not the
  // reply), and bytes after its end.
  std::size_t before = 0;
  std::size_t after = 0;
  // The first whole frame set aside (kSilent: none), whose slave or
  // transaction, where it began and its length.
  Finding aside = Finding::kSilent;
  int aside_other = 0;
  std::size_t aside_start = 0;
  std::size_t aside_length = 0;
};

// What the request expects: the slave, the function and, for a read, the
// number of registers (-1 for a write).
struct Expected {
  int slave = 0;
  int function = 0;
  int registers = -1;
  int transaction = 0;  // over TCP
  // The slave asked before, when its reply did not come in time (0: none):
  // a frame of its is that slave answering late.
  int previous_slave = 0;
};

Verdict judge(const Capture& capture, const Expected& expected);

// The kind of outcome a verdict is, as a scan and a summary count it.
simhost::ReplyKind kind_of(const Verdict& verdict, const Expected& expected);

// Whether more bytes could still turn the verdict into a reply: a frame cut
// short may yet be completed, silence may yet end, and the reply may yet
// follow bytes set aside.
bool may_complete(const Verdict& verdict);
// Whether the verdict is the reply (or the echo, then the reply), complete:
// no need to wait for more. Bytes that may be an echo's start are not: the
// rest of the echo would spoil the next exchange.
bool complete_reply(const Verdict& verdict);

// The error of a failed exchange as a person acts on it, with the likely
// cause: "a reply cut short: 9 of 51 bytes (a time-out too short, or a line
// fault)". Empty for a reply.
std::string finding_text(const Verdict& verdict, const Capture& capture, const Expected& expected,
                         int timeout_ms);

// The received bytes in hex, with the gaps worth showing between them:
// "01 03 02 (+12.50 ms) 09 01 78 f5". Over TCP a bar follows the MBAP
// header's first six bytes.
std::string received_text(const Capture& capture);
std::string sent_text(const Capture& capture);

// The frame's registers (a read) or its two echoed words (a write).
std::vector<uint16_t> frame_words(const Capture& capture, const Verdict& verdict);
int frame_exception(const Capture& capture, const Verdict& verdict);

}  // namespace pk36poll
