#include "pk36_poll/run/replay.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "pk36/pk36_data.h"
#include "pk36_poll/readings/readings.h"

namespace pk36poll {

namespace {

constexpr std::size_t kRecordBytes = sizeof(PK36_Data_t);

// Text in any encoding: no control bytes but line ends and tabs. A raw
// record always has one (the year's high byte, at the least).
bool is_text(const std::string& content) {
  for (unsigned char c : content) {
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Why the record's time stamp is no date and time; empty when it is one.
std::string bad_time(const std::vector<unsigned char>& record) {
  const unsigned char* at = record.data() + offsetof(PK36_Data_t, year);
  const unsigned year = static_cast<unsigned>(at[0] | at[1] << 8);
  const bool good = year >= 1970 && year <= 9999 && at[2] >= 1 && at[2] <= 12 && at[3] >= 1 &&
                    at[3] <= 31 && at[4] <= 23 && at[5] <= 59 && at[6] <= 59;
  return good ? std::string() : "its time stamp " + record_time_text(record) + " is no date";
}

// A line as a person can find it again: the first 40 characters.
std::string excerpt(const std::string& line) {
  const auto first = line.find_first_not_of(" \t");
  std::string text = first == std::string::npos ? std::string() : line.substr(first);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.size() > 40) {
    std::size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "...";
  }
  return "'" + text + "'";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool skipped(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos || line[first] == '#') return true;
  for (const char* own : {"pk36-poll:", "summary ", "settings:"}) {
    if (line.compare(first, std::strlen(own), own) == 0) return true;
  }
  return false;
}

RecordedRound parse_line(const std::string& line, int number) {
  RecordedRound round;
  round.line = number;
  std::istringstream words(line);
  std::vector<std::string> tokens;
  for (std::string word; words >> word;) tokens.push_back(word);
  if (tokens.size() == 4 && tokens[0] == "slave" && tokens[2] == "record") {
    round.slave = std::atoi(tokens[1].c_str());
  } else if (!(tokens.size() == 1 || (tokens.size() == 2 && tokens[0] == "record"))) {
    round.error = "not a record line";
    return round;
  }
  const std::string& hex = tokens.back();
  const bool all_hex =
      std::all_of(hex.begin(), hex.end(), [](char c) { return hex_digit(c) >= 0; });
  if (!all_hex && hex.size() != 2 * kRecordBytes) {
    round.error = "not a record line";
    return round;
  }
  if (hex.size() != 2 * kRecordBytes) {
    round.error = std::to_string(hex.size()) + " hex digits where a record has " +
                  std::to_string(2 * kRecordBytes);
    return round;
  }
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      round.bytes.clear();
      round.error = "'" + hex.substr(i, 2) + "' is not hex";
      return round;
    }
    round.bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  round.error = bad_time(round.bytes);
  if (!round.error.empty()) round.bytes.clear();
  return round;
}

// Records of the tool's own lines ("slave 1 recorded ...") are not rounds.
bool own_note(const std::string& line) {
  std::istringstream words(line);
  std::string first, number, second;
  words >> first >> number >> second;
  return first == "slave" && second == "recorded";
}

}  // namespace

std::vector<RecordedRound> parse_recorded_rounds(const std::string& content) {
  std::vector<RecordedRound> rounds;
  if (!is_text(content)) {
    const std::size_t whole = content.size() / kRecordBytes;
    for (std::size_t i = 0; i < whole; ++i) {
      RecordedRound round;
      round.line = static_cast<int>(i + 1);
      const auto* at = reinterpret_cast<const unsigned char*>(content.data()) + i * kRecordBytes;
      round.bytes.assign(at, at + kRecordBytes);
      round.error = bad_time(round.bytes);
      if (!round.error.empty()) {
        round.bytes.clear();
        if (i == 0)
          throw NotARecording("not a recording: the first " + std::to_string(kRecordBytes) +
                              " bytes are no record (" + round.error + ")");
      }
      rounds.push_back(std::move(round));
    }
    if (whole == 0) {
      throw NotARecording("not a recording: " + std::to_string(content.size()) +
                          " bytes, less than one " + std::to_string(kRecordBytes) + "-byte record");
    }
    if (content.size() % kRecordBytes != 0) {
      RecordedRound rest;
      rest.line = static_cast<int>(whole + 1);
      rest.error = "the last " + std::to_string(content.size() % kRecordBytes) +
                   " bytes are not a whole record";
      rounds.push_back(std::move(rest));
    }
    return rounds;
  }
  std::istringstream lines(content);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (skipped(line) || own_note(line)) continue;
    RecordedRound round = parse_line(line, number);
    if (rounds.empty() && !round.error.empty()) {
      throw NotARecording("not a recording: line " + std::to_string(number) + " " + excerpt(line) +
                          ": " + round.error + " (a recording holds the lines --record prints)");
    }
    rounds.push_back(std::move(round));
  }
  if (rounds.empty()) throw NotARecording("not a recording: no record in it");
  return rounds;
}

std::string record_time_text(const std::vector<unsigned char>& record) {
  if (record.size() < kRecordBytes) return std::string();
  const unsigned char* at = record.data() + offsetof(PK36_Data_t, year);
  const unsigned year = static_cast<unsigned>(at[0] | at[1] << 8);
  return person_time(year, at[2], at[3], at[4], at[5], at[6]);
}

}  // namespace pk36poll
