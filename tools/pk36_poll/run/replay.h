#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// Recorded rounds read back: the hex lines --record prints ("slave 1 record
// 0400...", the table's "  record 0400...", or bare hex), or raw records
// (sizeof(PK36_Data_t) bytes each) back to back.
namespace pk36poll {

// What a replay holds, so that a file within the 16 MiB input limit stays
// within a small board's memory: more than a day of one slave's rounds at
// one a second, about 16 MB of records at most. Slaves are addresses
// (1 to 247, or a TCP gateway's 255), so a replay has at most 248 devices.
constexpr std::size_t kMaxReplayRecords = 100000;
// Bad lines named one by one; the rest are counted.
constexpr std::size_t kNamedBadLines = 10;

struct RecordedRound {
  int line = 0;   // where it was read (a raw record's number, from 1)
  int slave = 0;  // from a "slave N record" line; 0 when not given
  std::vector<unsigned char> bytes;
  std::string error;  // why this line is not a record; bytes empty then
};

struct Recording {
  // The records and the first kNamedBadLines bad lines, in file order.
  std::vector<RecordedRound> rounds;
  long unnamed_bad = 0;  // bad lines after those: counted, not kept
  int cut_at = 0;        // the line (raw record) of the first record past the limit; 0: none
};

// A file that is not a recording at all: its first line (or raw record)
// is none. Nothing of it is replayed.
class NotARecording : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every record, and the lines that should have been one, in file order, up
// to the limits above. Blank lines, '#' comments and the tool's own messages
// are skipped. A record must carry a real date and time, and a slave named
// in it a real address. Throws NotARecording ("not a recording: line 3:
// ...") when the first line or raw record that counts is not one, so that
// ordinary text is never read as readings. Text quoted from the file is
// shown safely.
Recording parse_recorded_rounds(const std::string& content);

// What was left out of the recording, one line each: the bad lines beyond
// those named, the records past the limit. Empty when nothing was.
std::vector<std::string> left_out_notes(const Recording& recording);

// The record's own time, from its bytes 66..72: "2026-12-18 18:20:01".
std::string record_time_text(const std::vector<unsigned char>& record);

// The same in the form of the tool's time stamps, ISO 8601, to the second
// and without an offset, which the record does not hold:
// "2026-12-18T18:20:01".
std::string record_stamp_text(const std::vector<unsigned char>& record);

}  // namespace pk36poll
