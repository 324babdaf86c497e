/*
 * Writes each round to plain streams: snapshots to one, record hex and failures to the other.
 */
#include "pk36_poll/stream_reports.h"

namespace pk36poll {

std::string record_hex(const std::vector<unsigned char>& record) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * record.size());
  for (unsigned char byte : record) {
    // High half first: 0xa7 gives "a7", and 0x05 keeps its zero.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

void JsonReport::round_completed(DeviceHost& host, const std::string& snapshot) {
  std::fwrite(snapshot.data(), 1, snapshot.size(), out_);
  // Flushed every round, so a reader on a pipe gets each snapshot as it comes.
  std::fflush(out_);
  if (record_) {
    std::fprintf(err_, "slave %d record %s\n", host.slave(),
                 record_hex(host.last_record()).c_str());
  }
}

void JsonReport::round_failed(DeviceHost& host) {
  std::fprintf(err_, "pk36-poll: slave %d: %s\n", host.slave(), host.last_error().c_str());
}

}  // namespace pk36poll
