// --replay: recorded rounds handed to devices of the plug-in, as if polled.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/run/device_commands.h"
#include "pk36_poll/run/run_session.h"
#include "pk36_poll/run/settings_file.h"

namespace pk36poll {

using simhost::DeviceHost;

namespace {

std::string replay_name(const Options& o, bool shown) {
  if (o.replay_path == "-") return "(standard input)";
  return shown ? shown_text(o.replay_path) : o.replay_path;
}

// A record names its slave; one without (bare hex, a raw record) belongs to
// the first slave. Without --slave the slaves are the records' own, in the
// order they first appear; with it, records of other slaves are left out.
std::vector<int> replayed_slaves(const Options& o, std::vector<RecordedRound>& rounds) {
  std::vector<int> slaves = o.slaves_given ? o.slaves : std::vector<int>();
  const int unnamed = o.slaves_given ? o.slaves.front() : 1;
  std::vector<int> left_out;
  std::vector<RecordedRound> kept;
  for (RecordedRound& round : rounds) {
    if (round.slave == 0) round.slave = unnamed;
    const bool known = std::find(slaves.begin(), slaves.end(), round.slave) != slaves.end();
    if (!known && !o.slaves_given) slaves.push_back(round.slave);
    if (!known && o.slaves_given) {
      if (std::find(left_out.begin(), left_out.end(), round.slave) == left_out.end())
        left_out.push_back(round.slave);
      continue;
    }
    kept.push_back(std::move(round));
  }
  rounds = std::move(kept);
  if (!left_out.empty()) {
    std::string list;
    for (int slave : left_out) list += (list.empty() ? "" : ",") + std::to_string(slave);
    std::fprintf(stderr, "pk36-poll: records of slave%s %s left out (not in --slave)\n",
                 left_out.size() == 1 ? "" : "s", list.c_str());
  }
  if (slaves.empty()) slaves.push_back(unnamed);
  return slaves;
}

}  // namespace

// The recording, read whole before anything opens; its slaves are the run's.
void RunSession::read_recording() {
  try {
    recording_ = parse_recorded_rounds(read_input_file("replay file", o_.replay_path));
  } catch (const NotARecording& e) {
    throw std::runtime_error(replay_name(o_, false) + ": " + e.what());
  }
  o_.slaves = replayed_slaves(o_, recording_.rounds);
}

// The recorded rounds, each handed to a device of its own; a bad line is
// reported and skipped. Returns whether every line was a record the device
// took.
bool RunSession::replay() {
  const std::string name = replay_name(o_, true);
  bool all_good = true;
  std::vector<MeterState> known(hosts_.size());  // of each slave, from its last record
  for (const RecordedRound& round : recording_.rounds) {
    if (stop_signals::requested()) break;
    if (!round.error.empty()) {
      std::fprintf(stderr, "pk36-poll: %s:%d: %s\n", name.c_str(), round.line, round.error.c_str());
      all_good = false;
      continue;
    }
    if (!replay_one(round, known)) all_good = false;
  }
  if (stop_signals::requested()) return all_good;
  // What the recording held beyond its limits, after the lines named.
  for (const std::string& note : left_out_notes(recording_)) {
    std::fprintf(stderr, "pk36-poll: %s: %s\n", name.c_str(), note.c_str());
    all_good = false;
  }
  return all_good;
}

// One record, on a fresh device of its slave; false when the device refused it.
bool RunSession::replay_one(const RecordedRound& round, std::vector<MeterState>& known) {
  const auto index = static_cast<std::size_t>(
      std::find_if(hosts_.begin(), hosts_.end(),
                   [&](const DeviceHost* h) { return h->slave() == round.slave; }) -
      hosts_.begin());
  DeviceHost* host = hosts_.at(index);
  host->replace_device(plugin_->create_device());
  host->configure(data_id_of(index), settings_);
  const std::string recorded = record_time_text(round.bytes);
  const bool taken = host->load_record(round.bytes);
  if (taken) {
    Round done;
    done.slave = host->slave();
    done.completed = true;
    done.snapshot = read_snapshot(*host);
    done.recorded = recorded;
    done.recorded_stamp = record_stamp_text(round.bytes);
    done.record = host->last_record();
    done.counters = host->counters();
    settle(done, known[index], report_->detail());
    known[index] = done.after;
    report_->round_completed(done);
  } else {
    std::fprintf(stderr, "pk36-poll: %s:%d: %s\n", replay_name(o_, true).c_str(), round.line,
                 host->last_error().c_str());
    report_->record_refused(host->slave(), host->counters());
  }
  relay_plugin_lines(host->slave());
  report_->sweep_done();
  return taken;
}

}  // namespace pk36poll
