#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pk36_poll/rounds/round_report.h"

// The output modes that are streams rather than a screen.
namespace pk36poll {

// A record's bytes as lowercase hex, no separators.
std::string record_hex(const std::vector<unsigned char>& record);

// --json: the text of code 801 on out, as it is; failures and --record's
// hex on err, so that out stays JSON. With several slaves (attributed) each
// line names its slave, the device's text inside as it is:
//   {"slave":2,"snapshot":{...}}
class JsonReport : public RoundReport {
 public:
  JsonReport(std::FILE* out, std::FILE* err, bool record, bool attributed)
      : out_(out), err_(err), record_(record), attributed_(attributed) {}
  void round_completed(const Round& round) override;
  void round_failed(const Round& round) override;
  // Whether the text is one JSON value, to go inside a line.
  RoundDetail detail() const override {
    return attributed_ ? RoundDetail::kDocument : RoundDetail::kAccount;
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  bool record_;
  bool attributed_;
};

// --json-rounds: one JSON object per round of each slave, completed or
// not, for log pipelines:
//   {"outcome":"completed","repeated":false,"slave":1,"snapshot":{...},"time":"..."}
//   {"error":"read of 23 registers from 70: ...","outcome":"failed","slave":1,"time":"..."}
// "time" is the tool's own; "repeated" tells that the device handed the
// last round's snapshot again (same second); --record adds "record" (hex),
// a replay "recorded" (the record's own time).
class JsonRoundsReport : public RoundReport {
 public:
  JsonRoundsReport(std::FILE* out, bool record) : out_(out), record_(record) {}
  void round_completed(const Round& round) override;
  void round_failed(const Round& round) override;
  RoundDetail detail() const override { return RoundDetail::kDocument; }

 private:
  std::FILE* out_;
  bool record_;
};

// --json-rounds' line for a write: {"detail":...,"outcome":"confirmed",
// "slave":1,"time":"...","write":"40=7"}; detail only when there is one.
std::string json_write_line(int slave, const std::string& write, const std::string& outcome,
                            const std::string& detail);

// --csv: a header row naming each value with its unit, then one row per
// completed round: the tool's time (a replayed record's own time), the
// slave, every value (kValueCount) in the table's order, the snapshot's update time,
// and whether the device handed the last round's snapshot again (repeated).
// Failures go to err.
class CsvReport : public RoundReport {
 public:
  CsvReport(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  void round_completed(const Round& round) override;
  void round_failed(const Round& round) override;
  RoundDetail detail() const override { return RoundDetail::kStated; }

 private:
  void row(const std::string& time, const Round& round);

  std::FILE* out_;
  std::FILE* err_;
  bool header_written_ = false;
};

// The table's failed rounds also as lines on err, as the streams report
// them, for a standard error that is not the table's own terminal
// (2>err.log); everything else goes to the table as it is.
class FailureLines : public RoundReport {
 public:
  FailureLines(std::unique_ptr<RoundReport> table, std::FILE* err)
      : table_(std::move(table)), err_(err) {}
  void round_completed(const Round& round) override { table_->round_completed(round); }
  void round_failed(const Round& round) override;
  RoundDetail detail() const override { return table_->detail(); }
  void round_started(int slave) override { table_->round_started(slave); }
  void record_refused(int slave, const simhost::HostCounters& counters) override {
    table_->record_refused(slave, counters);
  }
  void sweep_done() override { table_->sweep_done(); }
  void redraw() override { table_->redraw(); }
  void paused(bool on) override { table_->paused(on); }
  void next_slave() override { table_->next_slave(); }

 private:
  std::unique_ptr<RoundReport> table_;
  std::FILE* err_;
};

// --quiet: nothing; the counts stay in the hosts for --summary.
class QuietReport : public RoundReport {
 public:
  void round_completed(const Round&) override {}
  void round_failed(const Round&) override {}
  RoundDetail detail() const override { return RoundDetail::kAccount; }
};

}  // namespace pk36poll
