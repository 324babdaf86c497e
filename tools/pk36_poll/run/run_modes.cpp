// The modes with a line and no scan: reads alone, and the devices' run of
// writes, reads and rounds polled (or replayed, replay_run.cpp).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/outputs/stream_reports.h"
#include "pk36_poll/run/device_commands.h"
#include "pk36_poll/run/poll_loop.h"
#include "pk36_poll/run/register_read.h"
#include "pk36_poll/run/run_line.h"
#include "pk36_poll/run/run_report.h"
#include "pk36_poll/run/run_session.h"

namespace pk36poll {

using simhost::DeviceHost;

namespace {

ExitStatus status_of(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::kConfirmed:
      return kExitOk;
    case WriteOutcome::kNotConfirmed:
      return kExitNotConfirmed;
    case WriteOutcome::kRefused:
    case WriteOutcome::kNoAnswer:
      break;
  }
  return kExitNoAnswer;
}

// "slave 1: write 40=7: confirmed", with the exception or the detail.
std::string write_line(int slave, const WriteRequest& write, const WriteResult& result) {
  std::string line = "slave " + std::to_string(slave) + ": write " + write.text + ": " +
                     outcome_text(result.outcome);
  if (result.outcome == WriteOutcome::kRefused) {
    line += ": " + result.detail;
  } else if (!result.detail.empty()) {
    line += " (" + result.detail + ")";
  }
  return line;
}

}  // namespace

// --read without writes or polling: the line alone, no plug-in.
RunSession::Ending RunSession::reads_alone() {
  line_ = open_line(o_);
  stop_signals::install();
  Ending ending;
  try {
    const bool answered =
        run_reads(*line_, o_.slaves, o_.reads, stdout, stderr, stop_signals::flag());
    ending.status = answered ? kExitOk : kExitNoAnswer;
  } catch (const OutputClosed& e) {
    ending.output_failed(e);
  }
  return ending;
}

RunSession::Ending RunSession::with_devices() {
  if (!o_.replay_path.empty()) read_recording();
  start_devices();
  Ending ending;
  try {
    run_devices(ending);
  } catch (const OutputClosed& e) {
    ending.output_failed(e);
  }
  return ending;
}

// The writes, the reads, then the rounds; the lines of writes and reads go
// to standard error when the output is a stream of records.
void RunSession::run_devices(Ending& ending) {
  std::string last_write;
  const bool stream = o_.output == OutputMode::kJson || o_.output == OutputMode::kJsonRounds ||
                      o_.output == OutputMode::kCsv;
  std::FILE* lines = stream ? stderr : channel_.out;
  ending.status = writes(lines, o_.output == OutputMode::kJsonRounds ? channel_.out : nullptr,
                         last_write, ending.write_cut);
  if (!o_.reads.empty() && !stop_signals::requested() &&
      !run_reads(*line_, o_.slaves, o_.reads, lines, stderr, stop_signals::flag()) &&
      ending.status < kExitNoAnswer) {
    ending.status = kExitNoAnswer;
  }
  report_ = make_report(o_, channel_, *line_, hosts_, last_write, settings_read_);
  if (!o_.replay_path.empty()) {
    if (!replay()) ending.status = kExitNoRound;
  } else {
    ending.polled = poll();
  }
}

// Every write to every slave, in order; one line each, on out or as JSON on
// json_out. Returns the worst status and leaves the last line in last_line;
// cut: a stop came during a write, whose outcome is then unknown.
ExitStatus RunSession::writes(std::FILE* out, std::FILE* json_out, std::string& last_line,
                              bool& cut) {
  ExitStatus worst = kExitOk;
  for (const WriteRequest& write : o_.writes) {
    for (DeviceHost* host : hosts_) {
      if (stop_signals::requested()) return worst;
      const WriteResult result = run_write(*host, write);
      relay_plugin_lines(host->slave());
      if (stop_signals::requested() && result.outcome == WriteOutcome::kNoAnswer) {
        // The request may have gone out and been carried out: no one knows.
        cut = true;
        std::fprintf(stderr,
                     "pk36-poll: stopped by %s during the write %s to slave %d: its outcome is "
                     "unknown (the meter may have taken it; read the register back)\n",
                     stop_signals::signal_name(stop_signals::signal_number()), write.text.c_str(),
                     host->slave());
        return worst;
      }
      last_line = write_line(host->slave(), write, result);
      if (json_out != nullptr) {
        emit(json_out, json_write_line(host->slave(), write.text, outcome_text(result.outcome),
                                       result.detail));
      } else {
        emit(out, last_line + "\n");
      }
      const ExitStatus status = status_of(result.outcome);
      if (status > worst) worst = status;
    }
  }
  return worst;
}

// Rounds as the options plan them: until stopped, or none after writes and
// reads unless asked for. Returns whether any were to be polled.
bool RunSession::poll() {
  PollPlan plan;
  plan.rounds = o_.rounds;
  if (!plan.rounds && (!o_.writes.empty() || !o_.reads.empty())) plan.rounds = 0;
  plan.interval_s = o_.interval_s;
  // Keys for the table on a terminal read from one.
  keyboard_ = std::make_unique<Keyboard>(table_on_terminal_ ? STDIN_FILENO : -1);
  plan.keys = keyboard_.get();
  // Keys act while an exchange waits, too.
  line_->set_watch(keyboard_.get());
  run_rounds(hosts_, plan, *report_, stop_signals::flag());
  return !plan.rounds || *plan.rounds > 0;
}

}  // namespace pk36poll
