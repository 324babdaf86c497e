// pk36-poll: a bench host that loads pk36.so as the KVX host does and drives
// it against a simulated or a real meter.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "pk36_poll/dashboard.h"
#include "pk36_poll/device_commands.h"
#include "pk36_poll/device_host.h"
#include "pk36_poll/exit_status.h"
#include "pk36_poll/modbus_line.h"
#include "pk36_poll/options.h"
#include "pk36_poll/output_channel.h"
#include "pk36_poll/poll_loop.h"
#include "pk36_poll/replay.h"
#include "pk36_poll/settings_file.h"
#include "pk36_poll/sim_line.h"
#include "pk36_poll/stop_signals.h"
#include "pk36_poll/stream_reports.h"
#include "simhost/plugin_loader.h"

#ifndef PK36_POLL_VERSION
// Used when the build does not define the version; it must be a string literal, as print_version
// joins it to its neighbours.
#define PK36_POLL_VERSION "unknown"
#endif

using namespace pk36poll;

namespace {

// Without an install directory the plug-in is looked for beside the executable: /opt/bin/pk36-poll
// gives /opt/bin/pk36.so.
std::string default_plugin_path() {
#ifdef PK36_POLL_PLUGIN_DIR
  // An installed tool: the plug-in is where the host loads it from.
  return PK36_POLL_PLUGIN_DIR "/pk36.so";
#else
  char exe[4096];
  // readlink adds no terminating zero, so the string below is built from the length it returns.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  // With the tool's own path unknown, a bare name leaves the search to the loader.
  if (n <= 0) return "pk36.so";
  const std::string path(exe, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "pk36.so";
#endif
}

// Makes the transport the devices will share; the caller owns it and must keep it alive as long as
// they use it.
std::unique_ptr<Transport> open_line(const Options& o) {
  switch (o.line) {
    case LineKind::kRtu:
      return ModbusLine::open_rtu(o.rtu_device, o.framing, o.timeout_ms, o.port);
    case LineKind::kTcp:
      return ModbusLine::open_tcp(o.tcp_host, o.tcp_port, o.timeout_ms);
    // Leaves the switch for the simulated line built below it.
    case LineKind::kSimulate:
      break;
  }
  // The simulated line stands for a serial one with the same framing.
  return std::make_unique<SimulatedLine>(o.slaves, o.fault_rate, o.seed,
                                         TimeoutPolicy{o.timeout_ms, o.framing});
}

// A replay exchanges nothing.
class NoLine : public Transport {
 public:
  // The devices need some transport to be constructed with, and this one answers a request with a
  // failure instead of touching a port.
  Reply exchange(int, const Request&) override { return Reply::failure("no line in a replay"); }
  std::string name() const override { return "replay"; }
};

// Slaves get consecutive ids from the one given: with 100, the slave at index 2 gets 102. Without
// an id the device is configured with none.
std::optional<uint32_t> data_id_of(const Options& o, std::size_t index) {
  if (!o.data_id) return std::nullopt;
  return *o.data_id + static_cast<uint32_t>(index);
}

// One device per slave, each made by the plug-in and configured as the host
// configures it.
std::vector<std::unique_ptr<DeviceHost>> make_hosts(const simhost::PluginLibrary& plugin,
                                                    Transport& line, const Options& o,
                                                    const Json::Value& settings) {
  std::vector<std::unique_ptr<DeviceHost>> hosts;
  for (std::size_t i = 0; i < o.slaves.size(); ++i) {
    // The hosts hold their place in o.slaves, so index i names the same slave here, in data_id_of
    // and in the list of pointers that run builds.
    hosts.push_back(std::make_unique<DeviceHost>(plugin.create_device(), line, o.slaves[i]));
    DeviceHost& host = *hosts.back();
    // What the device settled on is read from the lines the plug-in prints while it is configured,
    // so the capture has to surround exactly this call.
    const std::string lines =
        catch_plugin_lines([&] { host.configure(data_id_of(o, i), settings); });
    host.settings_read = settings_from_lines(lines);
  }
  return hosts;
}

// A refusal and a missing answer share one exit status; only the printed line tells them apart.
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

// Every write to every slave, in order; one line each. Returns the worst
// status and leaves the last line in last_line.
ExitStatus run_writes(const std::vector<DeviceHost*>& hosts, const Options& o, std::FILE* out,
                      std::string& last_line) {
  ExitStatus worst = kExitOk;
  for (const WriteSpec& write : o.writes) {
    for (DeviceHost* host : hosts) {
      // Checked on both sides of the write: before it so that no further write starts, after it
      // because a result that came in along with a stop request is not reported or counted.
      if (stop_signals::requested()) return worst;
      const WriteResult result = run_write(*host, write);
      if (stop_signals::requested()) return worst;
      last_line = "slave " + std::to_string(host->slave()) + ": write " + write.text + ": " +
                  outcome_text(result.outcome);
      // A refusal's detail is the reason and follows a colon; for other outcomes it is a side note
      // in brackets, left out when empty.
      if (result.outcome == WriteOutcome::kRefused) {
        last_line += ": " + result.detail;
      } else if (!result.detail.empty()) {
        last_line += " (" + result.detail + ")";
      }
      emit(out, last_line + "\n");
      const ExitStatus status = status_of(result.outcome);
      // Worst means the highest number, so the order of the ExitStatus values decides which status
      // survives several writes.
      if (status > worst) worst = status;
    }
  }
  return worst;
}

// Gives, for example, "mode 1, 1 threshold entry" or "mode 1, 2 threshold entries".
std::string settings_text(const DeviceHost& host) {
  const DeviceSettings& read = host.settings_read;
  return "mode " + std::to_string(read.mode) + ", " + std::to_string(read.threshold_entries) +
         (read.threshold_entries == 1 ? " threshold entry" : " threshold entries");
}

// The caller owns the report. The stream formats write to the tool's own output, and the table,
// which is what remains after the switch, becomes a dashboard. hosts must not be empty, as the
// first one's settings are shown.
std::unique_ptr<RoundReport> make_report(const Options& o, const OutputChannel& channel,
                                         const Transport& line,
                                         const std::vector<DeviceHost*>& hosts,
                                         const std::string& last_write) {
  switch (o.output) {
    case OutputMode::kJson:
      return std::make_unique<JsonReport>(channel.out, stderr, o.record);
    case OutputMode::kJsonRounds:
      return std::make_unique<JsonRoundsReport>(channel.out, o.record);
    case OutputMode::kCsv:
      return std::make_unique<CsvReport>(channel.out, stderr);
    case OutputMode::kQuiet:
      return std::make_unique<QuietReport>();
    case OutputMode::kTable:
      break;
  }
  DashboardSetup setup;
  setup.out = channel.out;
  setup.out_fd = channel.fd;
  setup.line_name = line.name();
  setup.record = o.record;
  // The slaves are configured from the same settings, so the first one speaks for them.
  setup.settings = settings_text(*hosts.front());
  auto dashboard = std::make_unique<Dashboard>(setup, hosts);
  if (!last_write.empty()) dashboard->set_last_write(last_write);
  return dashboard;
}

// Adds up the counters over the slaves and prints to standard error, which keeps the lines out of
// JSON or CSV on standard output. Needs at least one host.
void print_summary(const std::vector<DeviceHost*>& hosts) {
  HostCounters total;
  for (const DeviceHost* host : hosts) {
    const HostCounters& c = host->counters();
    total.rounds += c.rounds;
    total.completed += c.completed;
    total.failed += c.failed;
    total.records += c.records;
    total.history += c.history;
    total.errors += c.errors;
    total.reconnects += c.reconnects;
  }
  std::fprintf(stderr, "settings: %s\n", settings_text(*hosts.front()).c_str());
  std::fprintf(stderr,
               "summary slaves=%zu rounds=%ld completed=%ld failed=%ld sendsp=%ld history=%ld "
               "errors=%ld reconnects=%ld\n",
               hosts.size(), total.rounds, total.completed, total.failed, total.records,
               total.history, total.errors, total.reconnects);
}

// One completed round per slave is enough, however many failed; a single slave without one makes
// the answer false.
bool every_slave_completed_a_round(const std::vector<DeviceHost*>& hosts) {
  for (const DeviceHost* host : hosts) {
    if (host->counters().completed == 0) return false;
  }
  return true;
}

void warn_about_freshness(const Options& o) {
  // A single round cannot repeat an earlier one, and quiet mode shows no values, so neither needs
  // the warning. An interval of exactly 1 s passes too.
  if (o.interval_s >= 1.0 || (o.rounds && *o.rounds <= 1) || o.output == OutputMode::kQuiet) return;
  std::fprintf(stderr,
               "pk36-poll: warning: --interval below 1 s: the device rebuilds its snapshot only "
               "when a round ends in a new second, so some rounds repeat the values before\n");
}

// The recorded rounds of the replay file, each handed to a device of its
// own; a bad line is reported and skipped. Returns whether every line was
// a record the device took.
bool replay_rounds(const simhost::PluginLibrary& plugin, const Options& o,
                   const Json::Value& settings, const std::vector<DeviceHost*>& hosts,
                   RoundReport& report) {
  // The name is only for messages; the path itself, "-" included, goes to read_input_file.
  const std::string name = o.replay_path == "-" ? "(standard input)" : o.replay_path;
  bool all_good = true;
  for (const RecordedRound& round :
       parse_recorded_rounds(read_input_file("replay file", o.replay_path))) {
    if (stop_signals::requested()) break;
    // A round whose slave matches no host goes to the first one. Should two hosts have the same
    // slave number, the later one takes it.
    DeviceHost* host = hosts.front();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      if (hosts[i]->slave() == round.slave) host = hosts[i];
    }
    // An unparsable line is skipped before a device is touched, and without a sweep_done.
    if (!round.error.empty()) {
      std::fprintf(stderr, "pk36-poll: %s:%d: %s\n", name.c_str(), round.line, round.error.c_str());
      all_good = false;
      continue;
    }
    // A fresh device per record keeps values from an earlier record out of this one. It starts
    // unconfigured, so configure has to come before load_record.
    host->replace_device(plugin.create_device());
    const std::size_t index = static_cast<std::size_t>(host - hosts.front());
    host->configure(data_id_of(o, index), settings);
    host->record_time = record_time_text(round.bytes);
    if (host->load_record(round.bytes)) {
      const std::string snapshot = read_snapshot(*host);
      // The same text is kept on the host and handed to the report, so both show one reading of
      // the device.
      host->last_snapshot = snapshot;
      report.round_completed(*host, snapshot);
    } else {
      std::fprintf(stderr, "pk36-poll: %s:%d: %s\n", name.c_str(), round.line,
                   host->last_error().c_str());
      all_good = false;
    }
    // Comes after a record the device rejected as well, so the report sees the end of that round
    // too.
    report.sweep_done();
  }
  return all_good;
}

// Sets up in a fixed order: settings, output, plug-in, line, devices, signals. Then come the
// writes, and after them either the replay or the polling. Returns the exit status; exceptions
// other than OutputClosed go on to main.
int run(const Options& o) {
  const Json::Value settings = load_settings(o.settings_path);
  // Before the plug-in is loaded, so that whatever it prints from then on already goes to its own
  // place.
  const OutputChannel channel = separate_plugin_output(o.plugin_log);
  const simhost::PluginLibrary plugin(o.plugin_path.empty() ? default_plugin_path()
                                                            : o.plugin_path);
  const bool replay = !o.replay_path.empty();
  // Declared, like plugin and line, ahead of the devices: locals are destroyed in reverse order,
  // so the devices go first and what they use outlives them.
  NoLine no_line;
  const std::unique_ptr<Transport> line = replay ? nullptr : open_line(o);
  Transport& used_line = replay ? static_cast<Transport&>(no_line) : *line;
  const std::vector<std::unique_ptr<DeviceHost>> owned = make_hosts(plugin, used_line, o, settings);
  // Plain pointers for the functions below; owned keeps the devices alive until run returns.
  std::vector<DeviceHost*> hosts;
  for (const auto& host : owned) hosts.push_back(host.get());
  stop_signals::install();
  if (!replay) warn_about_freshness(o);

  ExitStatus status = kExitOk;
  bool polled = false;
  std::unique_ptr<RoundReport> report;
  try {
    std::string last_write;
    // In these modes standard output is meant for a program, so the lines about writes go to
    // standard error.
    const bool stream = o.output == OutputMode::kJson || o.output == OutputMode::kJsonRounds ||
                        o.output == OutputMode::kCsv;
    status = run_writes(hosts, o, stream ? stderr : channel.out, last_write);
    // Made after the writes, because the dashboard shows the last of them.
    report = make_report(o, channel, used_line, hosts, last_write);
    if (replay) {
      // A bad record replaces the status, but the remaining records are still replayed.
      if (!replay_rounds(plugin, o, settings, hosts, *report)) status = kExitNoRound;
    } else {
      PollPlan plan;
      plan.rounds = o.rounds;
      // Writes without a round count mean write and leave: zero rounds are polled. With neither,
      // rounds stays unset and the polling has no set end.
      if (!plan.rounds && !o.writes.empty()) plan.rounds = 0;
      plan.interval_s = o.interval_s;
      // Remembers whether a round was due at all, as zero rounds must not end in kExitNoRound
      // below.
      polled = !plan.rounds || *plan.rounds > 0;
      run_rounds(hosts, plan, *report, stop_signals::flag());
    }
    report.reset();  // puts the terminal back
    flush_output(channel.out);
  } catch (const OutputClosed& e) {
    // The dashboard has to let go of the terminal before a message is printed on it.
    report.reset();
    // A reader that left needs no message, as with other tools; nor does a
    // write that Ctrl-C cut short.
    const bool stopped = e.error() == EINTR && stop_signals::requested();
    if (e.error() != EPIPE && !stopped) std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    if (o.summary) print_summary(hosts);
    return kExitCannotRun;
  }
  if (o.summary) print_summary(hosts);
  // A failed write or replay comes before the question whether the polling completed a round.
  if (status != kExitOk) return status;
  if (polled && !every_slave_completed_a_round(hosts)) return kExitNoRound;
  return kExitOk;
}

// --help and --version go to standard output, which may be closed too.
int print_and_check(void (*print)(std::FILE*)) {
  // Cleared so that a value found afterwards comes from this output. The first error is kept in
  // case fflush reports none, and ferror decides, as it also remembers a write that failed inside
  // print.
  errno = 0;
  print(stdout);
  int error = errno;
  if (std::fflush(stdout) != 0) error = errno;
  if (!std::ferror(stdout)) return kExitOk;
  if (error != EPIPE) {
    std::fprintf(stderr, "pk36-poll: cannot write to standard output: %s\n",
                 std::strerror(error != 0 ? error : EIO));
  }
  return kExitCannotRun;
}

void print_version(std::FILE* out) { std::fputs("pk36-poll " PK36_POLL_VERSION "\n", out); }

}  // namespace

int main(int argc, char** argv) {
  // A closed output must show as a failed write, here as in the run.
  std::signal(SIGPIPE, SIG_IGN);
  // Declared outside the try, as it is used after it. Wrong usage gets a status of its own and a
  // hint at --help; the second try below catches what goes wrong once the run has started.
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pk36-poll: %s\nTry 'pk36-poll --help'.\n", e.what());
    return kExitUsage;
  }
  if (options.help) return print_and_check(print_help);
  if (options.version) return print_and_check(print_version);
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    return kExitCannotRun;
  }
}
