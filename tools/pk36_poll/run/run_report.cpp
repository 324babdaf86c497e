#include "pk36_poll/run/run_report.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pk36/register_map.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/outputs/stream_reports.h"
#include "pk36_poll/screen/dashboard.h"
#include "pk36_poll/screen/terminal.h"
#include "simhost/line_timing.h"

namespace pk36poll {

using simhost::DeviceHost;
using simhost::DeviceSettings;
using simhost::HostCounters;
using simhost::Request;
using simhost::SerialFraming;
using simhost::TimeoutPolicy;

namespace {

// The time-out of a round's first read, as a person reads it: "10 s", "270 ms".
std::string timeout_text(const Options& o) {
  std::optional<SerialFraming> serial;
  if (o.line != LineKind::kTcp) serial = o.framing;
  const TimeoutPolicy policy{o.timeout_ms, serial};
  const int ms =
      policy.ms_for(Request::read(pk36::kMainBlock.first_register, pk36::kMainBlock.count));
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

HostCounters total_of(const std::vector<DeviceHost*>& hosts) {
  HostCounters total;
  for (const DeviceHost* host : hosts) {
    const HostCounters& c = host->counters();
    total.rounds += c.rounds;
    total.completed += c.completed;
    total.failed += c.failed;
    total.sendsp += c.sendsp;
    total.history += c.history;
    total.errors += c.errors;
    total.reconnects += c.reconnects;
    total.interrupted += c.interrupted;
  }
  return total;
}

}  // namespace

std::string settings_text(const DeviceSettings& read) {
  return "mode " + std::to_string(read.mode) + ", " + std::to_string(read.threshold_entries) +
         (read.threshold_entries == 1 ? " threshold entry" : " threshold entries");
}

std::unique_ptr<RoundReport> make_report(const Options& o, const OutputChannel& channel,
                                         const Line& line, const std::vector<DeviceHost*>& hosts,
                                         const std::string& last_write,
                                         const DeviceSettings& read) {
  switch (o.output) {
    case OutputMode::kJson:
      return std::make_unique<JsonReport>(channel.out, stderr, o.record, hosts.size() > 1);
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
  setup.settings = settings_text(read);
  setup.timeout = timeout_text(o);
  std::vector<int> slaves;
  for (const DeviceHost* host : hosts) slaves.push_back(host->slave());
  auto dashboard = std::make_unique<Dashboard>(setup, slaves);
  if (!last_write.empty()) dashboard->set_last_write(last_write);
  // On the table's own terminal a line would break the frame.
  if (same_terminal(channel.fd, STDERR_FILENO)) return dashboard;
  return std::make_unique<FailureLines>(std::move(dashboard), stderr);
}

void print_summary(const std::vector<DeviceHost*>& hosts, const DeviceSettings& read,
                   bool with_settings, const ResponseTimes& response_times) {
  const HostCounters total = total_of(hosts);
  if (with_settings) std::fprintf(stderr, "settings: %s\n", settings_text(read).c_str());
  std::fprintf(stderr,
               "summary slaves=%zu rounds=%ld completed=%ld failed=%ld sendsp=%ld history=%ld "
               "errors=%ld reconnects=%ld interrupted=%ld\n",
               hosts.size(), total.rounds, total.completed, total.failed, total.sendsp,
               total.history, total.errors, total.reconnects, total.interrupted);
  const std::size_t n = response_times.count();
  if (n == 0) return;
  std::fprintf(stderr, "response times: min %.2f ms, median %.2f ms, max %.2f ms (%zu %s)\n",
               response_times.min(), response_times.median(), response_times.max(), n,
               n == 1 ? "answer" : "answers");
}

void say_how_it_stopped(const std::vector<DeviceHost*>& hosts) {
  std::string cut;
  for (const DeviceHost* host : hosts) {
    if (host->counters().interrupted == 0) continue;
    cut += (cut.empty() ? "slave " : ", slave ") + std::to_string(host->slave());
  }
  const char* name = stop_signals::signal_name(stop_signals::signal_number());
  if (cut.empty()) {
    std::fprintf(stderr, "pk36-poll: stopped by %s between rounds\n", name);
  } else {
    std::fprintf(stderr,
                 "pk36-poll: stopped by %s; the round under way (%s) was cut short, "
                 "neither completed nor failed\n",
                 name, cut.c_str());
  }
}

}  // namespace pk36poll
