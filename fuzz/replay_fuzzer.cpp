// pk36-poll's reader of a replay file: the input is the file's content,
// text or raw records. A recording it takes stays within its limits, holds
// only whole records with a real slave address, and every message it would
// print is safe on a terminal.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pk36/pk36_data.h"
#include "pk36_poll/run/replay.h"
#include "pk36_poll/run/slave_address.h"
#include "support/tool_check.h"

using namespace pk36poll;

namespace {

void check_round(const RecordedRound& round, int& last_line) {
  TOOL_CHECK(round.line > last_line);
  last_line = round.line;
  TOOL_CHECK(fuzz::terminal_safe(round.error));
  if (!round.error.empty()) {
    TOOL_CHECK(round.bytes.empty());
    return;
  }
  TOOL_CHECK(round.bytes.size() == sizeof(PK36_Data_t));
  TOOL_CHECK(round.slave == 0 || round.slave == kTcpGatewaySlave ||
             (round.slave >= 1 && round.slave <= kMaxSlave));
  TOOL_CHECK(record_time_text(round.bytes).size() == record_stamp_text(round.bytes).size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  Recording recording;
  try {
    recording = parse_recorded_rounds(content);
  } catch (const NotARecording& e) {
    TOOL_CHECK(fuzz::terminal_safe(e.what()));
    return 0;
  }
  TOOL_CHECK(!recording.rounds.empty() && recording.rounds.front().error.empty());
  TOOL_CHECK(recording.rounds.size() <= kMaxReplayRecords + kNamedBadLines);
  std::size_t bad = 0;
  int last_line = 0;
  for (const RecordedRound& round : recording.rounds) {
    check_round(round, last_line);
    bad += round.error.empty() ? 0 : 1;
  }
  TOOL_CHECK(bad <= kNamedBadLines);
  TOOL_CHECK(recording.unnamed_bad == 0 || bad == kNamedBadLines);
  TOOL_CHECK(recording.cut_at == 0 || recording.cut_at > last_line);
  for (const std::string& note : left_out_notes(recording)) TOOL_CHECK(fuzz::terminal_safe(note));
  return 0;
}
