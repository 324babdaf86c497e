#pragma once

#include <stdexcept>
#include <string>
#include <vector>

// Recorded rounds read back: the hex lines --record prints ("slave 1 record
// 0400...", the table's "  record 0400...", or bare hex), or raw 73-byte
// records back to back.
namespace pk36poll {

struct RecordedRound {
  int line = 0;   // where it was read (a raw record's number, from 1)
  int slave = 0;  // from a "slave N record" line; 0 when not given
  std::vector<unsigned char> bytes;
  std::string error;  // why this line is not a record; bytes empty then
};

// A file that is not a recording at all: its first line (or raw record)
// is none. Nothing of it is replayed.
class NotARecording : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every record, and every line that should have been one, in file order.
// Blank lines, '#' comments and the tool's own messages are skipped. A
// record must carry a real date and time. Throws NotARecording ("not a
// recording: line 3: ...") when the first line or raw record that counts is
// not one, so that ordinary text is never read as readings.
std::vector<RecordedRound> parse_recorded_rounds(const std::string& content);

// The record's own time, from its bytes 66..72: "2026-12-18 18:20:01".
std::string record_time_text(const std::vector<unsigned char>& record);

}  // namespace pk36poll
