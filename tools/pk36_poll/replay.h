#pragma once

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

// Every record, and every line that should have been one, in file order.
// Blank lines, '#' comments and the tool's own messages are skipped.
std::vector<RecordedRound> parse_recorded_rounds(const std::string& content);

// The record's own time, from its bytes 66..72: "2026-12-18 18:20:01".
std::string record_time_text(const std::vector<unsigned char>& record);

}  // namespace pk36poll
