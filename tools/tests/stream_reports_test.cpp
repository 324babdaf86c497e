// The stream outputs, each given the values of a few rounds.

#include "pk36_poll/outputs/stream_reports.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <cctype>
#include <utility>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "round_values.h"

using namespace pk36poll;
using namespace pk36poll::testing;

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Returns everything written to the file so far. The flush and rewind are needed because C stdio
// does not allow a read straight after a write on the same stream.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  // The character is held in an int so that a 0xFF byte is not mistaken for EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Whether text at holds a time of that shape: 9 a digit, + a sign.
bool shaped(const std::string& text, std::size_t at, const std::string& shape) {
  // Needs at to be no larger than text.size(), or the unsigned subtraction wraps; the loop in
  // masked keeps to that.
  if (text.size() - at < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[at + i];
    // isdigit is undefined for negative values other than EOF, and the bytes of UTF-8 text are
    // negative where char is signed, hence the cast.
    const bool fits = shape[i] == '9'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                      : shape[i] == '+' ? c == '+' || c == '-'
                                        : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

// The tool's own times, which change from run to run.
std::string masked(const std::string& text) {
  // Both shapes require milliseconds, so a recorded time such as 2026-03-09 07:05:01 matches
  // neither and stays in the output to be compared exactly.
  static const std::pair<std::string, std::string> kTimes[] = {
      {"9999-99-99T99:99:99.999+9999", "<time>"}, {"99:99:99.999", "<clock>"}};
  std::string out;
  // The scan runs left to right, so a full stamp is replaced from its first digit before the clock
  // shape inside its tail can be reached.
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [shape, mark] : kTimes) {
      if (!shaped(text, at, shape)) continue;
      out += mark;
      at += shape.size();
      replaced = true;
      break;
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

using Make = std::function<std::unique_ptr<RoundReport>(std::FILE* out, std::FILE* err)>;

// One run of a report. make builds a fresh report on the case's own two files, rounds are fed to
// it in order, and out and err are the expected texts after masking.
struct StreamCase {
  const char* name;
  Make make;
  std::vector<Round> rounds;
  std::string out;
  std::string err;
};

// Takes the round by value and returns it, as the helpers below do, so they can be nested around
// completed(). The two bytes appear as 01ab in the expected output.
Round with_record(Round round, const char* recorded) {
  round.record = {0x01, 0xab};
  round.recorded = recorded;
  return round;
}

// A replayed record's time as the tool stamps its own.
Round stamped(Round round, const char* stamp) {
  round.recorded_stamp = stamp;
  return round;
}

Round repeated(Round round) {
  round.repeated = true;
  return round;
}

// The JSON lines' form of the device's text: one line, UTF-8 as it is.
std::string line_form(const std::string& snapshot) {
  Json::Value value;
  std::string error;
  Json::CharReaderBuilder reader;
  std::istringstream in(snapshot);
  // EXPECT is used because gtest's ASSERT macros return without a value, which does not compile in
  // a function returning a string.
  EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &error)) << error;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

// Every report is run through the same loop: build it, feed it the rounds, then compare both
// streams in full. An empty expected string therefore asserts that nothing was written there.
TEST(StreamReports, EachModeWritesWhatItsRoundsHold) {
  const std::string text = snapshot_text(balanced());
  // Drops the snapshot's last character, its line end, so the text can be embedded in a larger
  // JSON line or have something appended to it.
  const std::string bare = text.substr(0, text.size() - 1);
  const Make json = [](std::FILE* o, std::FILE* e) {
    return std::make_unique<JsonReport>(o, e, false, false);
  };
  const Make json_record = [](std::FILE* o, std::FILE* e) {
    return std::make_unique<JsonReport>(o, e, true, false);
  };
  const Make attributed = [](std::FILE* o, std::FILE* e) {
    return std::make_unique<JsonReport>(o, e, false, true);
  };
  // This report is given no error stream: failed rounds become objects on the output, and the test
  // expects the error file to stay empty.
  const Make rounds = [](std::FILE* o, std::FILE*) {
    return std::make_unique<JsonRoundsReport>(o, false);
  };
  const Make rounds_record = [](std::FILE* o, std::FILE*) {
    return std::make_unique<JsonRoundsReport>(o, true);
  };
  const Make csv = [](std::FILE* o, std::FILE* e) { return std::make_unique<CsvReport>(o, e); };
  const Make quiet = [](std::FILE*, std::FILE*) { return std::make_unique<QuietReport>(); };
  const std::string header =
      "time,slave,phase A voltage (V),phase B voltage (V),phase C voltage (V),line A-B voltage "
      "(V),line B-C voltage (V),line C-A voltage (V),phase A current (A),phase B current "
      "(A),phase C current (A),phase A active (kW),phase B active (kW),phase C active (kW),total "
      "active (kW),phase A reactive (kvar),phase B reactive (kvar),phase C reactive "
      "(kvar),total reactive (kvar),phase A apparent (kVA),phase B apparent (kVA),phase C "
      "apparent (kVA),total apparent (kVA),power factor,frequency (Hz),forward active energy "
      "(kWh),reverse active energy (kWh),inductive reactive energy (kvarh),capacitive reactive "
      "energy (kvarh),snapshot time,repeated\n";
  // The 28 columns between slave and repeated; the trailing comma lets each case append false or
  // true. The figures agree with each other: 2.000 kW and 1.000 kvar give sqrt(5) = 2.236 kVA, and
  // 6.000 / 6.708 = 0.894.
  const std::string figures =
      "230.0,230.0,230.0,398.4,398.4,398.4,9.720,9.720,9.720,2.000,2.000,2.000,6.000,1.000,1.000,"
      "1.000,3.000,2.236,2.236,2.236,6.708,0.894,50.00,123,124,125,126,2026-03-09 07:05:00,";
  // Object keys are expected in alphabetical order, the order in which jsoncpp writes them. A
  // rejected snapshot is quoted with its own newline, so its error line is followed by an empty
  // one. In the CSV rows, a recorded stamp takes the place of the tool's own time.
  const StreamCase cases[] = {
      {"--json: the text as it is", json, {completed(1, text), failed(1, "no answer")}, text,
       "pk36-poll: <clock> slave 1: no answer\n"},
      {"--json --record", json_record, {with_record(completed(3, text), "2026-03-09 07:05:01")},
       text, "slave 3 recorded 2026-03-09 07:05:01\nslave 3 record 01ab\n"},
      {"--json, several slaves", attributed, {completed(2, text)},
       "{\"slave\":2,\"snapshot\":" + bare + "}\n", ""},
      {"--json, several slaves, text that is not one value", attributed,
       {completed(2, "hello\n"), completed(2, bare + " x\n")}, "",
       "pk36-poll: <clock> slave 2: the device's snapshot is not JSON: hello\n\n"
       "pk36-poll: <clock> slave 2: the device's snapshot is not JSON: " + bare + " x\n\n"},
      {"--json-rounds", rounds, {completed(1, text), repeated(completed(1, text))},
       "{\"outcome\":\"completed\",\"repeated\":false,\"slave\":1,\"snapshot\":" +
           line_form(text) + ",\"time\":\"<time>\"}\n" +
           "{\"outcome\":\"completed\",\"repeated\":true,\"slave\":1,\"snapshot\":" +
           line_form(text) + ",\"time\":\"<time>\"}\n",
       ""},
      {"--json-rounds --record of a replay", rounds_record,
       {with_record(completed(1, text), "2026-03-09 07:05:01")},
       "{\"outcome\":\"completed\",\"record\":\"01ab\",\"recorded\":\"2026-03-09 "
       "07:05:01\",\"repeated\":false,\"slave\":1,\"snapshot\":" +
           line_form(text) + ",\"time\":\"<time>\"}\n",
       ""},
      {"--json-rounds: not JSON, and failures of two kinds", rounds,
       {completed(1, "hello\n"), failed(4, "a \"quoted\" reason"),
        failed(4, "refused", {}, simhost::ReplyKind::kException)},
       "{\"outcome\":\"completed\",\"repeated\":false,\"slave\":1,\"snapshot\":null,\"time\":"
       "\"<time>\"}\n{\"error\":\"a \\\"quoted\\\" "
       "reason\",\"outcome\":\"failed\",\"reply\":\"silent\",\"slave\":4,\"time\":\"<time>\"}\n"
       "{\"error\":\"refused\",\"outcome\":\"failed\",\"reply\":\"exception\",\"slave\":4,"
       "\"time\":\"<time>\"}\n",
       ""},
      {"--csv: a row per completed round, a replayed one at its own time", csv,
       {stamped(with_record(completed(1, text), "2026-03-09 07:05:01"), "2026-03-09T07:05:01"),
        repeated(completed(2, text))},
       header + "2026-03-09T07:05:01,1," + figures + "false\n<time>,2," + figures + "true\n", ""},
      {"--csv: the header even when the first snapshot is not one", csv,
       {completed(1, "[1]\n"), failed(1, "no answer")}, header,
       "pk36-poll: slave 1: the snapshot is not an object (no round has completed)\n"
       "pk36-poll: <clock> slave 1: no answer\n"},
      {"--quiet", quiet, {completed(1, text), failed(1, "no answer")}, "", ""},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are declared before the report, so they are closed only after the report holding
    // their raw pointers is destroyed.
    const File out(std::tmpfile(), std::fclose);
    const File err(std::tmpfile(), std::fclose);
    const std::unique_ptr<RoundReport> report = c.make(out.get(), err.get());
    // The report's own detail() is passed to settled, so the rounds are prepared for the report
    // under test and not for a fixed level.
    for (const Round& round : settled(c.rounds, report->detail())) {
      if (round.completed) {
        report->round_completed(round);
      } else {
        report->round_failed(round);
      }
    }
    EXPECT_EQ(masked(contents(out.get())), c.out);
    EXPECT_EQ(masked(contents(err.get())), c.err);
  }
}

// A table that counts every round it is told of.
class Tally : public RoundReport {
 public:
  void round_completed(const Round&) override { ++completed; }
  void round_failed(const Round&) override { ++failed; }
  RoundDetail detail() const override { return RoundDetail::kStated; }
  void record_refused(int, const simhost::HostCounters&) override { ++refused; }
  int completed = 0, failed = 0, refused = 0;
};

// Wraps a counting table and sends it one event of each kind. Each must reach the table once,
// while only the failed round may also leave a line on the error stream.
TEST(FailureLines, TheTableIsToldEverythingAndFailuresGoToErrToo) {
  const File err(std::tmpfile(), std::fclose);
  auto tally = std::make_unique<Tally>();
  // The reference is taken before the move, which leaves tally null; the object itself stays where
  // it is, so its counts can still be read through table.
  Tally& table = *tally;
  FailureLines lines(std::move(tally), err.get());
  // The wrapper must report the inner table's level of detail as its own, since callers prepare
  // rounds by what detail() returns.
  EXPECT_EQ(lines.detail(), RoundDetail::kStated);
  lines.round_completed(completed(1, "{}\n"));
  lines.round_failed(failed(5, "no answer"));
  lines.record_refused(5, simhost::HostCounters());
  EXPECT_EQ(table.completed, 1);
  EXPECT_EQ(table.failed, 1);
  EXPECT_EQ(table.refused, 1);
  // The comparison covers the whole stream, so a line for the completed round or the refused
  // record would fail it too.
  EXPECT_EQ(masked(contents(err.get())), "pk36-poll: <clock> slave 5: no answer\n");
}

}  // namespace
