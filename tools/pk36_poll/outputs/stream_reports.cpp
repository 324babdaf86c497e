#include "pk36_poll/outputs/stream_reports.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "pk36_poll/base/wall_clock.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/readings/readings.h"

namespace pk36poll {

using simhost::DeviceHost;

namespace {

std::string one_line_json(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

Json::Value parsed(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &error)) return Json::Value();
  return value;
}

// A failed round on standard error, with the time it failed at.
void report_failure(std::FILE* err, const DeviceHost& host, const FailedRound& round) {
  std::fprintf(err, "pk36-poll: %s slave %d: %s\n", clock_time_ms_text().c_str(), host.slave(),
               round.error.c_str());
}

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The device's text as the value of "snapshot", byte for byte: only the
// line end is left out. Empty when the text is not one JSON value, which
// would spoil the line.
std::string attributed_line(int slave, const std::string& snapshot) {
  const std::string text = snapshot.substr(0, snapshot.find_last_not_of("\r\n") + 1);
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string error;
  if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &error)) {
    return std::string();
  }
  return "{\"slave\":" + std::to_string(slave) + ",\"snapshot\":" + text + "}\n";
}

}  // namespace

std::string record_hex(const std::vector<unsigned char>& record) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * record.size());
  for (unsigned char byte : record) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

void JsonReport::round_completed(const DeviceHost& host, const CompletedRound& round) {
  if (!attributed_) {
    emit(out_, round.snapshot);
  } else if (const std::string line = attributed_line(host.slave(), round.snapshot);
             !line.empty()) {
    emit(out_, line);
  } else {
    std::fprintf(err_, "pk36-poll: %s slave %d: the device's snapshot is not JSON: %s\n",
                 clock_time_ms_text().c_str(), host.slave(), round.snapshot.c_str());
  }
  if (!round.recorded.empty()) {
    std::fprintf(err_, "slave %d recorded %s\n", host.slave(), round.recorded.c_str());
  }
  if (record_) {
    std::fprintf(err_, "slave %d record %s\n", host.slave(),
                 record_hex(host.last_record()).c_str());
  }
}

void JsonReport::round_failed(const DeviceHost& host, const FailedRound& round) {
  report_failure(err_, host, round);
}

void JsonRoundsReport::round_completed(const DeviceHost& host, const CompletedRound& round) {
  Json::Value line(Json::objectValue);
  line["time"] = wall_time_text();
  line["slave"] = host.slave();
  line["outcome"] = "completed";
  line["repeated"] = round.repeated;
  line["snapshot"] = parsed(round.snapshot);
  if (!round.recorded.empty()) line["recorded"] = round.recorded;
  if (record_) line["record"] = record_hex(host.last_record());
  emit(out_, one_line_json(line));
}

void JsonRoundsReport::round_failed(const DeviceHost& host, const FailedRound& round) {
  Json::Value line(Json::objectValue);
  line["time"] = wall_time_text();
  line["slave"] = host.slave();
  line["outcome"] = "failed";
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

void FailureLines::round_failed(const DeviceHost& host, const FailedRound& round) {
  report_failure(err_, host, round);
  std::fflush(err_);
  table_->round_failed(host, round);
}

void CsvReport::round_completed(const DeviceHost& host, const CompletedRound& round) {
  // A replayed record's own time, not the moment it was replayed, in the
  // same form (the record holds no milliseconds, nor an offset).
  row(round.recorded_stamp.empty() ? wall_time_text() : round.recorded_stamp, host.slave(),
      round.snapshot, round.repeated);
}

void CsvReport::round_failed(const DeviceHost& host, const FailedRound& round) {
  report_failure(err_, host, round);
}

void CsvReport::row(const std::string& time, int slave, const std::string& snapshot,
                    bool repeated) {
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
  Readings readings;
  std::string error;
  if (!parse_snapshot(snapshot, readings, error)) {
    std::fprintf(err_, "pk36-poll: slave %d: %s\n", slave, error.c_str());
    if (!text.empty()) emit(out_, text);
    return;
  }
  text += csv_field(time) + "," + std::to_string(slave);
  for (std::size_t i = 0; i < kValueCount; ++i) {
    char number[64];
    std::snprintf(number, sizeof(number), ",%.*f", kMeterValues[i].snapshot_decimals,
                  readings.values[i]);
    text += number;
  }
  text += "," + csv_field(readings.updated) + (repeated ? ",true\n" : ",false\n");
  emit(out_, text);
}

}  // namespace pk36poll
