#include "pk36_poll/outputs/stream_reports.h"

#include <json/writer.h>

#include "pk36_poll/base/wall_clock.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/readings/readings.h"
#include "simhost/transport.h"

namespace pk36poll {

namespace {

std::string one_line_json(const Json::Value& value) {
  static const Json::StreamWriterBuilder kBuilder = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return builder;
  }();
  return Json::writeString(kBuilder, value) + "\n";
}

// A failed round on standard error, with the time it failed at.
void report_failure(std::FILE* err, const Round& round) {
  std::fprintf(err, "pk36-poll: %s slave %d: %s\n", clock_time_ms_text().c_str(), round.slave,
               round.error.c_str());
}

// Quotes a field only when it holds a comma, a quote or a line feed, and doubles the quotes
// inside: 5" pipe becomes "5"" pipe".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The device's text as the value of "snapshot", byte for byte: only the
// line end is left out. Empty when the text is not one JSON value, which
// would spoil the line.
std::string attributed_line(const Round& round) {
  if (!round.one_value) return std::string();
  const std::string& snapshot = round.snapshot;
  const std::string text = snapshot.substr(0, snapshot.find_last_not_of("\r\n") + 1);
  return "{\"slave\":" + std::to_string(round.slave) + ",\"snapshot\":" + text + "}\n";
}

}  // namespace

std::string record_hex(const std::vector<unsigned char>& record) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * record.size());
  for (unsigned char byte : record) {
    // High half first: 0x1f gives "1f". The byte is unsigned, so both indexes stay within 0 to 15.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

void JsonReport::round_completed(const Round& round) {
  if (!attributed_) {
    emit(out_, round.snapshot);
  } else if (const std::string line = attributed_line(round); !line.empty()) {
    emit(out_, line);
  } else {
    std::fprintf(err_, "pk36-poll: %s slave %d: the device's snapshot is not JSON: %s\n",
                 clock_time_ms_text().c_str(), round.slave, round.snapshot.c_str());
  }
  if (!round.recorded.empty()) {
    std::fprintf(err_, "slave %d recorded %s\n", round.slave, round.recorded.c_str());
  }
  if (record_) {
    std::fprintf(err_, "slave %d record %s\n", round.slave, record_hex(round.record).c_str());
  }
}

void JsonReport::round_failed(const Round& round) { report_failure(err_, round); }

void JsonRoundsReport::round_completed(const Round& round) {
  Json::Value line(Json::objectValue);
  line["time"] = wall_time_text();
  line["slave"] = round.slave;
  line["outcome"] = "completed";
  line["repeated"] = round.repeated;
  if (!round.recorded.empty()) line["recorded"] = round.recorded;
  if (record_) line["record"] = record_hex(round.record);
  // The snapshot, written on its own rather than copied into the line, in
  // its place among the members, which are written in key order: just
  // before "time", the last, whose value holds no quote.
  std::string text = one_line_json(line);
  const std::string snapshot = one_line_json(round.document);
  text.insert(text.rfind(",\"time\":"),
              ",\"snapshot\":" + snapshot.substr(0, snapshot.size() - 1));
  emit(out_, text);
}

void JsonRoundsReport::round_failed(const Round& round) {
  Json::Value line(Json::objectValue);
  line["time"] = wall_time_text();
  line["slave"] = round.slave;
  line["outcome"] = "failed";
  // The kind, for a pipeline that sorts failures without reading the text.
  line["reply"] = simhost::reply_kind_name(round.failure);
  line["error"] = round.error;
  emit(out_, one_line_json(line));
}

std::string json_write_line(int slave, const std::string& write, const std::string& outcome,
                            const std::string& detail) {
  Json::Value line(Json::objectValue);
  line["time"] = wall_time_text();
  line["slave"] = slave;
  line["write"] = write;
  line["outcome"] = outcome;
  if (!detail.empty()) line["detail"] = detail;
  return one_line_json(line);
}

void FailureLines::round_failed(const Round& round) {
  report_failure(err_, round);
  std::fflush(err_);
  table_->round_failed(round);
}

void CsvReport::round_completed(const Round& round) {
  // A replayed record's own time, not the moment it was replayed, in the
  // same form (the record holds no milliseconds, nor an offset).
  row(round.recorded_stamp.empty() ? wall_time_text() : round.recorded_stamp, round);
}

void CsvReport::round_failed(const Round& round) { report_failure(err_, round); }

void CsvReport::row(const std::string& time, const Round& round) {
  std::string text;
  if (!header_written_) {
    text = "time,slave";
    for (const MeterValue& info : kMeterValues) {
      text += ",";
      text += csv_field(info.unit[0] != '\0' ? std::string(info.label) + " (" + info.unit + ")"
                                             : std::string(info.label));
    }
    text += ",snapshot time,repeated\n";
    header_written_ = true;
  }
  if (!round.problem.empty()) {
    std::fprintf(err_, "pk36-poll: slave %d: %s\n", round.slave, round.problem.c_str());
    if (!text.empty()) emit(out_, text);
    return;
  }
  text += csv_field(time) + "," + std::to_string(round.slave);
  for (std::size_t i = 0; i < kValueCount; ++i) {
    char number[64];
    std::snprintf(number, sizeof(number), ",%.*f", kMeterValues[i].snapshot_decimals,
                  round.stated.values[i]);
    text += number;
  }
  text += "," + csv_field(round.stated.updated) + (round.repeated ? ",true\n" : ",false\n");
  emit(out_, text);
}

}  // namespace pk36poll
