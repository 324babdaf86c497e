/*
 * Reads a recording back into rounds, each holding either the bytes of one record or the error
 * that says why there are none. Content that passes as text is taken line by line, through
 * words_of, skipped, parse_line and read_hex; other content is cut into records of fixed size.
 * Both ways check the time stamp and hand each round to keep, which applies the limits on records
 * and on named errors. The first candidate must be good, or the whole content is refused with
 * NotARecording; later bad ones stay in the list in their place.
 */
#include "pk36_poll/run/replay.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pk36/pk36_data.h"
#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/readings/readings.h"
#include "pk36_poll/run/slave_address.h"

namespace pk36poll {

namespace {

// Ties a recording to the layout of PK36_Data_t: if the struct changes size, records made before
// no longer have the expected length.
constexpr std::size_t kRecordBytes = sizeof(PK36_Data_t);
constexpr std::size_t kExcerptChars = 40;
// A record line has at most "slave N record HEX": a fifth word makes it none.
constexpr std::size_t kMostWords = 5;
// The carriage return is a blank here, so the last word of a line that ends in CR LF is clean hex.
constexpr char kBlanks[] = " \t\r\v\f";
constexpr char kNotARecordLine[] = "not a record line";

// Text in any encoding: no control bytes but line ends and tabs. A raw
// record always has one (the year's high byte, at the least).
bool is_text(const std::string& content) {
  // Unsigned, so that bytes from 0x80 up, as in UTF-8, are not negative and taken for control
  // bytes.
  for (unsigned char c : content) {
    if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Why the record's time stamp is no date and time; empty when it is one.
std::string bad_time(const std::vector<unsigned char>& record) {
  // Reads the seven bytes from year on by position: the year in two, low byte first, then month,
  // day, hour, minute and second. 0xE8 0x07 is 2024. The record must be whole, as its length is
  // not checked here.
  const unsigned char* at = record.data() + offsetof(PK36_Data_t, year);
  const unsigned year = static_cast<unsigned>(at[0] | at[1] << 8);
  const bool good = year >= 1970 && year <= 9999 && at[2] >= 1 && at[2] <= 12 && at[3] >= 1 &&
                    at[3] <= 31 && at[4] <= 23 && at[5] <= 59 && at[6] <= 59;
  return good ? std::string() : "its time stamp " + record_time_text(record) + " is no date";
}

// A line as a person can find it again: the first 40 characters, shown
// safely.
std::string excerpt(std::string_view line) {
  const auto first = line.find_first_not_of(" \t");
  std::string_view text = first == std::string_view::npos ? std::string_view() : line.substr(first);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  std::string tail;
  if (text.size() > kExcerptChars) {
    // Moves back while the first byte to be cut is a UTF-8 continuation byte, so that no character
    // is split: if a two-byte one lies at 39 and 40, the text ends before 39.
    std::size_t cut = kExcerptChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
    tail = "...";
  }
  return "'" + shown_text(text) + tail + "'";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The line's words, at most kMostWords of them.
std::vector<std::string_view> words_of(std::string_view line) {
  // The words are views into the line and are good only as long as the content they were cut from.
  std::vector<std::string_view> words;
  for (std::size_t at = line.find_first_not_of(kBlanks);
       at != std::string_view::npos && words.size() < kMostWords;
       at = line.find_first_not_of(kBlanks, at)) {
    // The last word has no blank after it; min turns the npos into the end of the line.
    const std::size_t end = std::min(line.find_first_of(kBlanks, at), line.size());
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// Lines that are passed over without being counted as bad: empty ones, # comments and the tool's
// other output, so that a captured session can be replayed as it is.
bool skipped(std::string_view line, const std::vector<std::string_view>& words) {
  if (words.empty() || words[0][0] == '#') return true;
  // The prefixes are compared with the line, not its words, because "summary " includes the blank
  // after it. There is at least one word by now, so the search finds something.
  const std::string_view text = line.substr(line.find_first_not_of(kBlanks));
  for (std::string_view own : {"pk36-poll:", "summary ", "settings:"}) {
    if (text.substr(0, own.size()) == own) return true;
  }
  // The tool's own note of a record's time ("slave 1 recorded ...").
  return words.size() >= 3 && words[0] == "slave" && words[2] == "recorded";
}

// The hex of one record into round; its error when it is none.
void read_hex(std::string_view hex, RecordedRound& round) {
  const bool all_hex =
      std::all_of(hex.begin(), hex.end(), [](char c) { return hex_digit(c) >= 0; });
  // The length decides the kind of error: a wrong length in pure hex is a damaged record and gets
  // its digit count, a wrong length with other characters is no record at all. Only at the right
  // length is the bad pair itself named.
  if (hex.size() != 2 * kRecordBytes) {
    round.error = all_hex ? std::to_string(hex.size()) + " hex digits where a record has " +
                                std::to_string(2 * kRecordBytes)
                          : kNotARecordLine;
    return;
  }
  round.bytes.reserve(kRecordBytes);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      // A round with an error carries no bytes, not even those decoded before the bad pair.
      round.bytes.clear();
      round.error = "'" + shown_text(hex.substr(i, 2)) + "' is not hex";
      return;
    }
    // The first digit is the upper half: "E8" gives 14 << 4 | 8, which is 0xE8.
    round.bytes.push_back(static_cast<unsigned char>(high << 4 | low));
  }
  round.error = bad_time(round.bytes);
  if (!round.error.empty()) round.bytes.clear();
}

// Takes three forms: HEX alone, "record HEX" and "slave N record HEX". The first two leave the
// slave at its default. The words must not be empty, which skipped has seen to.
RecordedRound parse_line(const std::vector<std::string_view>& words, int number) {
  RecordedRound round;
  round.line = number;
  if (words.size() == 4 && words[0] == "slave" && words[2] == "record") {
    const std::optional<int> slave = parse_slave_address(words[1], true);
    if (!slave) {
      round.error = "slave '" + shown_text(words[1]) + "' is no slave address (1 to " +
                    std::to_string(kMaxSlave) + ", or " + std::to_string(kTcpGatewaySlave) + ")";
      return round;
    }
    round.slave = *slave;
  } else if (!(words.size() == 1 || (words.size() == 2 && words[0] == "record"))) {
    round.error = kNotARecordLine;
    return round;
  }
  read_hex(words.back(), round);
  return round;
}

// Keeps a round within the limits; false once the records reach theirs.
bool keep(RecordedRound&& round, Recording& recording, std::size_t& records, std::size_t& bad) {
  // Good and bad rounds are limited separately, so many bad lines do not use up the room for
  // records.
  if (round.error.empty()) {
    if (records == kMaxReplayRecords) {
      // Set only when one more good record turns up, so a recording of exactly the limit is not
      // reported as cut.
      recording.cut_at = round.line;
      return false;
    }
    // The bad count is compared before it goes up: the first kNamedBadLines are kept with their
    // errors, the later ones only counted.
    ++records;
  } else if (bad++ >= kNamedBadLines) {
    ++recording.unnamed_bad;
    return true;
  }
  recording.rounds.push_back(std::move(round));
  return true;
}

Recording raw_records(const std::string& content) {
  Recording recording;
  const std::size_t whole = content.size() / kRecordBytes;
  if (whole == 0) {
    throw NotARecording("not a recording: " + std::to_string(content.size()) +
                        " bytes, less than one " + std::to_string(kRecordBytes) + "-byte record");
  }
  std::size_t records = 0, bad = 0;
  for (std::size_t i = 0; i < whole; ++i) {
    RecordedRound round;
    // Raw content has no lines; the record's number, from 1, takes their place in messages.
    round.line = static_cast<int>(i + 1);
    const auto* at = reinterpret_cast<const unsigned char*>(content.data()) + i * kRecordBytes;
    round.bytes.assign(at, at + kRecordBytes);
    round.error = bad_time(round.bytes);
    if (!round.error.empty()) {
      round.bytes.clear();
      // Only the first record decides whether this is a recording; a bad one further on is kept as
      // an error, and the next still starts at its fixed offset.
      if (i == 0)
        throw NotARecording("not a recording: the first " + std::to_string(kRecordBytes) +
                            " bytes are no record (" + round.error + ")");
    }
    if (!keep(std::move(round), recording, records, bad)) return recording;
  }
  // Left-over bytes become one more bad entry after the whole records. A round with an error never
  // makes keep return false, so its result does not matter here.
  if (content.size() % kRecordBytes != 0) {
    RecordedRound rest;
    rest.line = static_cast<int>(whole + 1);
    rest.error = "the last " + std::to_string(content.size() % kRecordBytes) +
                 " bytes are not a whole record";
    keep(std::move(rest), recording, records, bad);
  }
  return recording;
}

}  // namespace

Recording parse_recorded_rounds(const std::string& content) {
  if (!is_text(content)) return raw_records(content);
  Recording recording;
  std::size_t records = 0, bad = 0;
  const std::string_view text(content);
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a line end stops at the end of the text; start then lies beyond it and
    // the loop ends.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Skipped lines are counted too, so the number is the one an editor shows.
    ++number;
    const std::vector<std::string_view> words = words_of(line);
    if (skipped(line, words)) continue;
    RecordedRound round = parse_line(words, number);
    // The list stays empty until the first good record, so this refuses content whose first line
    // that is not skipped is bad.
    if (recording.rounds.empty() && !round.error.empty()) {
      throw NotARecording("not a recording: line " + std::to_string(number) + " " + excerpt(line) +
                          ": " + round.error + " (a recording holds the lines --record prints)");
    }
    if (!keep(std::move(round), recording, records, bad)) break;
  }
  // Reached by empty content, or when every line was skipped.
  if (recording.rounds.empty()) throw NotARecording("not a recording: no record in it");
  return recording;
}

std::vector<std::string> left_out_notes(const Recording& recording) {
  std::vector<std::string> notes;
  if (recording.unnamed_bad > 0) {
    notes.push_back(std::to_string(recording.unnamed_bad) + " more bad line" +
                    (recording.unnamed_bad == 1 ? "" : "s") + " after the first " +
                    std::to_string(kNamedBadLines) + ", skipped");
  }
  // Numbers start at 1, so 0 means that nothing was cut.
  if (recording.cut_at > 0) {
    notes.push_back("the records from line " + std::to_string(recording.cut_at) +
                    " on are left out: a replay holds at most " +
                    std::to_string(kMaxReplayRecords) + " records (split the file)");
  }
  return notes;
}

namespace {

using TimeText = std::string (*)(unsigned, unsigned, unsigned, unsigned, unsigned, unsigned);

std::string time_of(const std::vector<unsigned char>& record, TimeText text) {
  // A round with an error has no bytes; its time is the empty string.
  if (record.size() < kRecordBytes) return std::string();
  const unsigned char* at = record.data() + offsetof(PK36_Data_t, year);
  const unsigned year = static_cast<unsigned>(at[0] | at[1] << 8);
  return text(year, at[2], at[3], at[4], at[5], at[6]);
}

}  // namespace

std::string record_time_text(const std::vector<unsigned char>& record) {
  return time_of(record, person_time);
}

std::string record_stamp_text(const std::vector<unsigned char>& record) {
  return time_of(record, stamp_time);
}

}  // namespace pk36poll
