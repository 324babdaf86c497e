/*
 * Builds the requests and replies that pass over a Transport and words them for messages. Each
 * factory starts from a default object and sets only what its kind needs, so a failure keeps ok
 * false while an answer sets ok and kOk together.
 */
#include "simhost/transport.h"

#include <utility>

namespace simhost {

Request Request::read(int address, int count) {
  Request r;
  r.kind = Kind::kRead;
  r.address = address;
  r.count = count;
  return r;
}

// The kind stays kRead, so code that switches on kind must also check input to tell the two reads
// apart.
Request Request::read_input(int address, int count) {
  Request r = read(address, count);
  r.input = true;
  return r;
}

Request Request::write_one(int address, uint16_t value) {
  Request r;
  r.kind = Kind::kWriteOne;
  r.address = address;
  r.count = 1;
  r.values = {value};
  return r;
}

Request Request::write_many(int address, std::vector<uint16_t> values) {
  Request r;
  r.kind = Kind::kWriteMany;
  r.address = address;
  // Counted before the move below, which leaves values unspecified.
  r.count = static_cast<int>(values.size());
  r.values = std::move(values);
  return r;
}

std::string Request::describe() const {
  const std::string n = std::to_string(count);
  const std::string at = std::to_string(address);
  switch (kind) {
    case Kind::kRead:
      return "read of " + n + (input ? " input" : "") + (count == 1 ? " register" : " registers") +
             " from " + at;
    case Kind::kWriteOne:
      return "write of register " + at;
    case Kind::kWriteMany:
      return "write of " + n + (count == 1 ? " register" : " registers") + " at " + at;
  }
  // Reached only if kind holds none of the enumerators.
  return "exchange";
}

Reply Reply::failure(std::string why, ReplyKind kind) {
  Reply r;
  r.error = std::move(why);
  r.kind = kind;
  return r;
}

Reply Reply::refused(int exception) {
  Reply r = failure(exception_text(exception), ReplyKind::kException);
  r.exception = exception;
  return r;
}

const char* reply_kind_name(ReplyKind kind) {
  // Indexed by ReplyKind, so the order must match the enum; a missing name would leave a null
  // pointer at the end.
  static constexpr const char* kNames[kReplyKinds] = {"answered",  "exception", "silent",    "late",
                                                      "noise",     "bad frame", "cut short", "echo",
                                                      "collision", "line fault"};
  return kNames[static_cast<int>(kind)];
}

// The kind is failure's default, kLineFault, so interrupted is what tells a stop from a real line
// fault.
Reply Reply::cut_short() {
  Reply r = failure("interrupted");
  r.interrupted = true;
  return r;
}

Reply Reply::registers_read(std::vector<uint16_t> registers) {
  Reply r;
  r.ok = true;
  r.kind = ReplyKind::kOk;
  r.registers = std::move(registers);
  return r;
}

Reply Reply::write_echo(uint16_t address, uint16_t value_or_count) {
  Reply r;
  r.ok = true;
  r.kind = ReplyKind::kOk;
  r.echo_address = address;
  r.echo_value = value_or_count;
  return r;
}

std::string exception_text(int code) {
  // The index is the exception code, and empty strings hold the places of codes without a name: 9
  // gives plain "exception 9", while 10 adds its text.
  static const char* const kNames[] = {
      "",
      "illegal function",
      "illegal data address",
      "illegal data value",
      "slave device failure",
      "acknowledge",
      "slave device busy",
      "negative acknowledge",
      "memory parity error",
      "",
      "gateway path unavailable",
      "gateway target failed to respond",
  };
  std::string text = "exception " + std::to_string(code);
  const int known = static_cast<int>(sizeof(kNames) / sizeof(kNames[0]));
  // The range tests come first so that a code such as 12 or -1 never indexes the table.
  if (code > 0 && code < known && kNames[code][0] != '\0') {
    text += std::string(" (") + kNames[code] + ")";
  }
  return text;
}

}  // namespace simhost
