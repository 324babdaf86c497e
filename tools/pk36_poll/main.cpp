// pk36-poll: a bench host that loads pk36.so as the KVX host does and drives
// it against a simulated or a real meter.

#include <unistd.h>

#include <csignal>
#include <cstdio>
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
#include "pk36_poll/settings_file.h"
#include "pk36_poll/sim_line.h"
#include "pk36_poll/stream_reports.h"
#include "simhost/plugin_loader.h"

using namespace pk36poll;

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) { g_stop = 1; }

// Ctrl-C ends the run after the exchange under way, with the summary. No
// SA_RESTART, so that a wait between rounds ends at once.
void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A peer that closed its socket must show as a lost line, not end the tool.
  std::signal(SIGPIPE, SIG_IGN);
}

std::string default_plugin_path() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "pk36.so";
  const std::string path(exe, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "pk36.so";
}

std::unique_ptr<Transport> open_line(const Options& o) {
  switch (o.line) {
    case LineKind::kRtu:
      return ModbusLine::open_rtu(o.rtu_device, o.framing, o.timeout_ms);
    case LineKind::kTcp:
      return ModbusLine::open_tcp(o.tcp_host, o.tcp_port, o.timeout_ms);
    case LineKind::kSimulate:
      break;
  }
  // The simulated line stands for a serial one with the same framing.
  return std::make_unique<SimulatedLine>(o.slaves, o.fault_rate, o.seed,
                                         TimeoutPolicy{o.timeout_ms, o.framing});
}

// One device per slave, each made by the plug-in and configured as the host
// configures it.
std::vector<std::unique_ptr<DeviceHost>> make_hosts(const simhost::PluginLibrary& plugin,
                                                    Transport& line, const Options& o,
                                                    const Json::Value& settings) {
  std::vector<std::unique_ptr<DeviceHost>> hosts;
  for (std::size_t i = 0; i < o.slaves.size(); ++i) {
    hosts.push_back(std::make_unique<DeviceHost>(plugin.create_device(), line, o.slaves[i]));
    std::optional<uint32_t> data_id;
    if (o.data_id) data_id = *o.data_id + static_cast<uint32_t>(i);
    hosts.back()->configure(data_id, settings);
  }
  return hosts;
}

ExitStatus status_of(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::kConfirmed:
      return kExitOk;
    case WriteOutcome::kNotConfirmed:
      return kExitNotConfirmed;
    case WriteOutcome::kNoAnswer:
      break;
  }
  return kExitNoAnswer;
}

// Every write to every slave, in order; one line each. Returns the worst
// status and leaves the last line in last_line.
ExitStatus run_writes(const std::vector<std::unique_ptr<DeviceHost>>& hosts, const Options& o,
                      std::FILE* out, std::string& last_line) {
  ExitStatus worst = kExitOk;
  for (const WriteSpec& write : o.writes) {
    for (const auto& host : hosts) {
      const WriteResult result = run_write(*host, write);
      last_line = "slave " + std::to_string(host->slave()) + ": write " + write.text + ": " +
                  outcome_text(result.outcome);
      if (!result.detail.empty()) last_line += " (" + result.detail + ")";
      std::fprintf(out, "%s\n", last_line.c_str());
      std::fflush(out);
      const ExitStatus status = status_of(result.outcome);
      if (status > worst) worst = status;
    }
  }
  return worst;
}

std::unique_ptr<RoundReport> make_report(const Options& o, const OutputChannel& channel,
                                         const Transport& line,
                                         const std::vector<DeviceHost*>& hosts,
                                         const std::string& last_write) {
  switch (o.output) {
    case OutputMode::kJson:
      return std::make_unique<JsonReport>(channel.out, stderr, o.record);
    case OutputMode::kQuiet:
      return std::make_unique<QuietReport>();
    case OutputMode::kTable:
      break;
  }
  auto dashboard =
      std::make_unique<Dashboard>(channel.out, channel.terminal, line.name(), o.record, hosts);
  if (!last_write.empty()) dashboard->set_last_write(last_write);
  return dashboard;
}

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
  }
  std::fprintf(
      stderr, "summary rounds=%ld completed=%ld failed=%ld sendsp=%ld history=%ld errors=%ld\n",
      total.rounds, total.completed, total.failed, total.records, total.history, total.errors);
}

bool every_slave_completed_a_round(const std::vector<DeviceHost*>& hosts) {
  for (const DeviceHost* host : hosts) {
    if (host->counters().completed == 0) return false;
  }
  return true;
}

int run(const Options& o) {
  const Json::Value settings = load_settings(o.settings_path);
  const OutputChannel channel = separate_plugin_output(o.plugin_log);
  const simhost::PluginLibrary plugin(o.plugin_path.empty() ? default_plugin_path()
                                                            : o.plugin_path);
  const std::unique_ptr<Transport> line = open_line(o);
  const std::vector<std::unique_ptr<DeviceHost>> owned = make_hosts(plugin, *line, o, settings);
  std::vector<DeviceHost*> hosts;
  for (const auto& host : owned) hosts.push_back(host.get());
  install_signal_handlers();

  std::string last_write;
  std::FILE* write_out = o.output == OutputMode::kJson ? stderr : channel.out;
  const ExitStatus write_status = run_writes(owned, o, write_out, last_write);

  PollPlan plan;
  plan.rounds = o.rounds;
  if (!plan.rounds && !o.writes.empty()) plan.rounds = 0;
  plan.interval_s = o.interval_s;
  const std::unique_ptr<RoundReport> report = make_report(o, channel, *line, hosts, last_write);
  run_rounds(hosts, plan, *report, &g_stop);

  if (o.summary) print_summary(hosts);
  std::fflush(channel.out);
  if (write_status != kExitOk) return write_status;
  const bool polled = !plan.rounds || *plan.rounds > 0;
  if (polled && !every_slave_completed_a_round(hosts)) return kExitNoRound;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pk36-poll: %s\nTry 'pk36-poll --help'.\n", e.what());
    return kExitUsage;
  }
  if (options.help) {
    print_help(stdout);
    return kExitOk;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    return kExitCannotRun;
  }
}
