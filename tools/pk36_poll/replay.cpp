/*
 * Reads recorded rounds back from either a text or a binary recording. parse_recorded_rounds
 * decides once for the whole content: text goes line by line through skipped and parse_line,
 * anything else is cut into pieces of kRecordBytes. Bad input does not stop the reading; it
 * becomes a round with an error and no bytes, in its place in the order. record_time_text then
 * takes the time out of a record's bytes.
 */
#include "pk36_poll/replay.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "pk36/pk36_data.h"

namespace pk36poll {

namespace {

constexpr std::size_t kRecordBytes = sizeof(PK36_Data_t);

// Text means printable ASCII with tabs and line ends. A single other byte, such as a zero, makes
// the whole content count as raw records.
bool is_text(const std::string& content) {
  for (unsigned char c : content) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return false;
    if (c >= 0x7F) return false;
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tool's messages are matched by prefix after leading blanks, so a saved session can be
// replayed with its other output still in it.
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
  // Three shapes pass: four words as in "slave 1 record 0400...", two as in "record 0400...", or
  // the hex alone. Only the first sets slave; the others leave it 0.
  if (tokens.size() == 4 && tokens[0] == "slave" && tokens[2] == "record") {
    round.slave = std::atoi(tokens[1].c_str());
  } else if (!(tokens.size() == 1 || (tokens.size() == 2 && tokens[0] == "record"))) {
    round.error = "not a record line";
    return round;
  }
  const std::string& hex = tokens.back();
  const bool all_hex =
      std::all_of(hex.begin(), hex.end(), [](char c) { return hex_digit(c) >= 0; });
  // A word of the right length with a wrong character goes on to the loop below, which can name
  // the bad pair. One that also has the wrong length is taken for some other text.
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
      // Drops the pairs already decoded, to keep the rule that a round with an error has no bytes.
      round.bytes.clear();
      round.error = "'" + hex.substr(i, 2) + "' is not hex";
      return round;
    }
    // The first digit is the upper half: "41" gives 4 << 4 | 1, which is 0x41.
    round.bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  return round;
}

}  // namespace

std::vector<RecordedRound> parse_recorded_rounds(const std::string& content) {
  std::vector<RecordedRound> rounds;
  if (!is_text(content)) {
    // With 73-byte records, 150 bytes hold 2 whole ones, and the 4 left over are reported as entry
    // 3.
    const std::size_t whole = content.size() / kRecordBytes;
    for (std::size_t i = 0; i < whole; ++i) {
      RecordedRound round;
      round.line = static_cast<int>(i + 1);
      const auto* at = reinterpret_cast<const unsigned char*>(content.data()) + i * kRecordBytes;
      round.bytes.assign(at, at + kRecordBytes);
      rounds.push_back(std::move(round));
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
    // Counted before the skipping, so that the number is the line's place in the file.
    ++number;
    if (!skipped(line)) rounds.push_back(parse_line(line, number));
  }
  return rounds;
}

std::string record_time_text(const std::vector<unsigned char>& record) {
  // Guards the fixed offsets below; a round with an error has no bytes and gives empty text here.
  if (record.size() < kRecordBytes) return std::string();
  const unsigned char* at = record.data() + offsetof(PK36_Data_t, year);
  // The year is put together low byte first, whatever the machine's byte order: 0xEA and 0x07 make
  // 0x07EA, 2026. The five bytes after it are month, day, hour, minute and second.
  const unsigned year = static_cast<unsigned>(at[0] | at[1] << 8);
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", year, at[2], at[3], at[4],
                at[5], at[6]);
  return text;
}

}  // namespace pk36poll
