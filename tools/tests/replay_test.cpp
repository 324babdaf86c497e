// A recording read back: what counts as a record, what is refused whole,
// what is named and what is only counted, within the limits a small board
// can hold.

#include "pk36_poll/run/replay.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "pk36/pk36_data.h"
#include "pk36_poll/run/slave_address.h"

using namespace pk36poll;

namespace {

// The size of a raw record. Written as hex, a record takes twice as many characters.
constexpr std::size_t kRecordBytes = sizeof(PK36_Data_t);

// A record of 2027-01-03 22:00:04 whose first byte tells it apart.
std::vector<unsigned char> record(unsigned char mark) {
  // All other fields stay zero. The time stamp is what makes these bytes count as a record: an
  // all-zero one is turned down as no date.
  std::vector<unsigned char> r(kRecordBytes, 0);
  r[0] = mark;
  // Taken from the struct, so the stamp follows the field if the layout moves. The loop needs the
  // month, day, hour, minute and second to lie directly behind the two bytes of the year.
  const std::size_t at = offsetof(PK36_Data_t, year);
  const unsigned char time[] = {0xEB, 0x07, 1, 3, 22, 0, 4};  // 2027 little-endian
  for (std::size_t i = 0; i < sizeof(time); ++i) r[at + i] = time[i];
  return r;
}

// Two lower-case digits a byte, the form the text recordings below are built from.
std::string hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  for (unsigned char b : bytes) {
    // Two digits and the terminating null that snprintf writes.
    char pair[3];
    std::snprintf(pair, sizeof(pair), "%02x", b);
    text += pair;
  }
  return text;
}

// Built from the range, so zero bytes are kept; a C string would end at the first one.
std::string raw(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Taken from the constants, so the cases stay at the edge of the range if the limits change.
const std::string kLast = std::to_string(kMaxSlave);
const std::string kPastLast = std::to_string(kMaxSlave + 1);
const std::string kGateway = std::to_string(kTcpGatewaySlave);

// The exact error expected for a refused address. The text has to be passed as the message quotes
// it, with control bytes already escaped.
std::string no_address(const std::string& text) {
  return "slave '" + text + "' is no slave address (1 to " + kLast + ", or " + kGateway + ")";
}

struct LineCase {
  const char* what;
  std::string line;
  int slave;          // of the record; -1: the line is a bad one
  std::string error;  // of a bad line
};

// Each line after one good record, so that a bad one is named, not refused.
TEST(Replay, EachLineIsARecordOrNamedForWhatItIsNot) {
  const std::string good = hex(record(7));
  // A line that names no slave yields slave 0, though "slave 0" written out is refused. The "zz"
  // and control-byte cases replace the last two characters, so the length is still right and the
  // digits are what fails. The literal is split after \x9B because the 2 behind it would be read
  // as part of the hex escape.
  const LineCase cases[] = {
      {"slave line", "slave 12 record " + good, 12, ""},
      {"table's line", "  record " + good, 0, ""},
      {"bare hex, upper case", hex(record(0xAB)).replace(0, 2, "AB"), 0, ""},
      {"the last address", "slave " + kLast + " record " + good, kMaxSlave, ""},
      {"a TCP gateway's own address", "slave " + kGateway + " record " + good, kTcpGatewaySlave,
       ""},
      {"slave 0", "slave 0 record " + good, -1, no_address("0")},
      {"slave past the last", "slave " + kPastLast + " record " + good, -1, no_address(kPastLast)},
      {"slave 300", "slave 300 record " + good, -1,
       no_address("300")},
      {"negative slave", "slave -7 record " + good, -1,
       no_address("-7")},
      {"a slave atoi would wrap", "slave 99999999999 record " + good, -1,
       no_address("99999999999")},
      {"a slave with a sign", "slave +5 record " + good, -1,
       no_address("+5")},
      {"a slave quoting a control byte", "slave 1\xC2\x9B" "2J record " + good, -1,
       no_address("1\\xC2\\x9B2J")},
      {"short hex", "slave 1 record 00ff", -1, "4 hex digits where a record has " + std::to_string(2 * kRecordBytes)},
      {"not hex at its length", good.substr(0, good.size() - 2) + "zz", -1, "'zz' is not hex"},
      {"a C1 control where hex goes", good.substr(0, good.size() - 2) + "\xC2\x9B", -1,
       "'\\xC2\\x9B' is not hex"},
      {"prose", "hello", -1, "not a record line"},
      {"five words", "slave 1 record " + good + " more", -1, "not a record line"},
      {"no date", std::string(2 * kRecordBytes, '0'), -1, "its time stamp 0000-00-00 00:00:00 is no date"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Recording got = parse_recorded_rounds(good + "\n" + c.line + "\n");
    ASSERT_EQ(got.rounds.size(), 2u);
    const RecordedRound& r = got.rounds[1];
    EXPECT_EQ(r.line, 2);
    // Checked for good lines too, whose error has to be empty.
    EXPECT_EQ(r.error, c.error);
    if (c.slave >= 0) {
      EXPECT_EQ(r.slave, c.slave);
      EXPECT_EQ(r.bytes.size(), kRecordBytes);
    } else {
      // A bad line keeps its place among the rounds but carries no bytes.
      EXPECT_TRUE(r.bytes.empty());
    }
  }
}

TEST(Replay, BlankLinesCommentsAndTheToolsOwnLinesAreSkipped) {
  const std::string good = hex(record(1));
  // "slave 1 recorded" starts like a record line and must still be skipped. The first record ends
  // in a carriage return and line feed, the last one in nothing.
  const Recording got = parse_recorded_rounds(
      "# a note\n\n \t\r\npk36-poll: warning: x\nsummary slaves=1\nsettings: mode 1\n"
      "slave 1 recorded 2027-01-03 22:00:04\n" +
      good + "\r\n" + good);
  ASSERT_EQ(got.rounds.size(), 2u);
  EXPECT_EQ(got.rounds[0].line, 8);
  EXPECT_EQ(got.rounds[1].line, 9);
  EXPECT_EQ(got.rounds[1].bytes, record(1)) << "the last line needs no line end";
}

// The message here is the beginning of the expected text, not all of it.
struct RefusalCase {
  const char* what;
  std::string content;
  std::string message;
};

TEST(Replay, WhatDoesNotBeginWithARecordIsRefusedWholeAndQuotedSafely) {
  const std::string good = hex(record(1));
  // The long line has 39 letters and then a two-byte character that would fill bytes 40 and 41.
  // The quote ends after the 39 letters and does not split the character. The slave 300 line, only
  // named when it follows a good record, refuses the file when it comes first.
  const RefusalCase cases[] = {
      {"prose first", "hello\n" + good, "not a recording: line 1 'hello': not a record line"},
      {"a carriage return inside the first line", "5 rounds\rreplayed\n" + good,
       "not a recording: line 1 '5 rounds\\x0Dreplayed': not a record line"},
      {"a C1 control as UTF-8", "\xC2\x9B" "2J x\n", "not a recording: line 1 '\\xC2\\x9B2J x'"},
      {"a long line, cut at a character", std::string(39, 'a') + "\xC3\xA9" + "bbbb",
       "not a recording: line 1 '" + std::string(39, 'a') + "...'"},
      {"a bad slave first", "slave 300 record " + good,
       "not a recording: line 1 'slave 300 record "},
      {"nothing", "", "not a recording: no record in it"},
      {"comments only", "# x\n\n", "not a recording: no record in it"},
      {"raw, too short", std::string("\x01\x02", 2), "not a recording: 2 bytes, less than one"},
      {"raw, no date first", raw(std::vector<unsigned char>(2 * kRecordBytes, 0)),
       "not a recording: the first " + std::to_string(kRecordBytes) + " bytes are no record"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parse_recorded_rounds(c.content);
      ADD_FAILURE() << "taken";
    } catch (const NotARecording& e) {
      // rfind from position 0 can match only at the start, so this is a test for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      // The raw control bytes must not reach the message, since a terminal would act on them.
      for (const char* c0 : {"\r", "\x1b", "\xC2\x9B"})
        EXPECT_EQ(std::string(e.what()).find(c0), std::string::npos) << e.what();
    }
  }
}

TEST(Replay, RawRecordsBackToBackAndAPartOfOneAtTheEnd) {
  std::vector<unsigned char> bytes = record(1);
  // A whole record of zeros: right in size but without a date.
  std::vector<unsigned char> bad(kRecordBytes, 0);
  bytes.insert(bytes.end(), bad.begin(), bad.end());
  const std::vector<unsigned char> second = record(2);
  bytes.insert(bytes.end(), second.begin(), second.end());
  // Ten bytes left over at the end, too few for another record.
  bytes.insert(bytes.end(), 10, 0);
  const Recording got = parse_recorded_rounds(raw(bytes));
  ASSERT_EQ(got.rounds.size(), 4u);
  EXPECT_EQ(got.rounds[0].bytes, record(1));
  // The bad record is named and the next one is still read, because raw records are found by their
  // fixed size.
  EXPECT_FALSE(got.rounds[1].error.empty());
  EXPECT_EQ(got.rounds[2].bytes, record(2));
  // In a raw file the line is the number of the record, counted from 1.
  EXPECT_EQ(got.rounds[3].line, 4);
  EXPECT_EQ(got.rounds[3].error, "the last 10 bytes are not a whole record");
  // Bad records that are named in the rounds get no note; the notes tell of what was left out of
  // them.
  EXPECT_TRUE(left_out_notes(got).empty());
}

// A file of one record and then line after line of junk keeps the first
// bad lines by name and only counts the rest; past the records' limit the
// rest of the file is left out, and both are said.
TEST(Replay, BadLinesAndRecordsBeyondTheLimitsAreCountedNotKept) {
  const std::string good = hex(record(1));
  const std::size_t junk = 100000;
  std::string text = good + "\n";
  for (std::size_t i = 0; i < junk; ++i) text += "x\n";
  const Recording many_bad = parse_recorded_rounds(text + good + "\n");
  // The first record, the named bad lines, and the good record after all the junk, which is still
  // kept.
  ASSERT_EQ(many_bad.rounds.size(), 1 + kNamedBadLines + 1);
  EXPECT_EQ(many_bad.rounds[kNamedBadLines].line, static_cast<int>(kNamedBadLines) + 1);
  EXPECT_EQ(many_bad.rounds.back().line, static_cast<int>(junk) + 2);
  EXPECT_EQ(many_bad.unnamed_bad, static_cast<long>(junk - kNamedBadLines));
  EXPECT_EQ(left_out_notes(many_bad),
            std::vector<std::string>{std::to_string(junk - kNamedBadLines) +
                                     " more bad lines after the first " +
                                     std::to_string(kNamedBadLines) + ", skipped"});

  std::string records;
  // Two records more than a replay holds.
  for (std::size_t i = 0; i < kMaxReplayRecords + 2; ++i) records += raw(record(1));
  const Recording cut = parse_recorded_rounds(records);
  EXPECT_EQ(cut.rounds.size(), kMaxReplayRecords);
  // The number of the first record left out, not of the last one kept.
  EXPECT_EQ(cut.cut_at, static_cast<int>(kMaxReplayRecords) + 1);
  EXPECT_EQ(left_out_notes(cut),
            std::vector<std::string>{"the records from line " +
                                     std::to_string(kMaxReplayRecords + 1) +
                                     " on are left out: a replay holds at most " +
                                     std::to_string(kMaxReplayRecords) +
                                     " records (split the file)"});
}

TEST(Replay, ARecordsTimeForAPersonAndAsTheToolStampsIt) {
  EXPECT_EQ(record_time_text(record(1)), "2027-01-03 22:00:04");
  EXPECT_EQ(record_stamp_text(record(1)), "2027-01-03T22:00:04");
  // Two bytes hold no time stamp, and the result is an empty text rather than an exception.
  EXPECT_EQ(record_stamp_text({1, 2}), "");
}

}  // namespace
