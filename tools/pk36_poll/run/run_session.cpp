#include "pk36_poll/run/run_session.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/run/run_line.h"
#include "pk36_poll/run/run_report.h"
#include "pk36_poll/run/settings_file.h"
#include "pk36_poll/screen/terminal.h"

namespace pk36poll {

using simhost::DeviceHost;

namespace {

// The data id a device starts with when the host sets none.
constexpr uint32_t kHostDataId = 0;

void warn_about_freshness(const Options& o) {
  if (o.interval_s >= 1.0 || (o.rounds && *o.rounds <= 1) || o.output == OutputMode::kQuiet) return;
  std::fprintf(stderr,
               "pk36-poll: warning: --interval below 1 s: the device rebuilds its snapshot only "
               "when a round ends in a new second, so some rounds repeat the values before\n");
}

bool every_slave_completed_a_round(const std::vector<DeviceHost*>& hosts) {
  for (const DeviceHost* host : hosts) {
    if (host->counters().completed == 0) return false;
  }
  return true;
}

}  // namespace

RunSession::RunSession(Options options, std::string plugin_file)
    : o_(std::move(options)), plugin_file_(std::move(plugin_file)) {}

RunSession::~RunSession() { close_outputs(); }

RunSession::RelayAtEnd::~RelayAtEnd() {
  try {
    relay_plugin_lines(0);
  } catch (const OutputClosed& e) {
    std::fprintf(stderr, "pk36-poll: %s\n", e.what());
  }
}

void RunSession::Ending::output_failed(const OutputClosed& e) {
  closed = e;
  closed_by_stop = stop_signals::requested();
}

bool RunSession::Ending::says_why() const {
  if (!closed || closed->error() == EPIPE) return false;
  return !(closed_by_stop && (closed->error() == EINTR || closed->error() == EIO));
}

int RunSession::run() {
  if (o_.scan) return end(scan());
  if (o_.trace && !o_.reads.empty()) {
    std::fprintf(stderr,
                 "pk36-poll: warning: --trace shows the device's exchanges, not those of --read\n");
  }
  const bool reads_only = !o_.reads.empty() && o_.writes.empty() && !o_.rounds && !o_.summary;
  return end(reads_only ? reads_alone() : with_devices());
}

// The settings, the plug-in's output kept apart, the plug-in, the line, a
// device for each slave and the watch on their exchanges; then the warnings.
void RunSession::start_devices() {
  std::vector<std::string> warnings;
  settings_ = load_settings(o_.settings_path, &warnings);
  channel_ = separate_plugin_output(o_.plugin_log);
  plugin_ = std::make_unique<simhost::PluginLibrary>(plugin_file_);
  const bool replay = !o_.replay_path.empty();
  line_ = replay ? replay_line() : open_line(o_);
  make_hosts();
  watch_exchanges(o_, *line_, hosts_, watch_);
  stop_signals::install();
  for (const std::string& w : settings_warnings(settings_, settings_read_.mode))
    warnings.push_back(w);
  // A warning may name the settings file.
  for (const std::string& w : warnings)
    std::fprintf(stderr, "pk36-poll: warning: %s\n", shown_text(w).c_str());
  if (!replay) warn_about_freshness(o_);
  table_on_terminal_ = o_.output == OutputMode::kTable && isatty(channel_.fd) == 1;
  // On the table's own terminal a line would break the frame.
  watch_.say_late = !(table_on_terminal_ && same_terminal(channel_.fd, STDERR_FILENO));
}

// One device per slave, each made by the plug-in and configured as the host
// configures it; the first one's lines tell what it read of the settings.
void RunSession::make_hosts() {
  for (std::size_t i = 0; i < o_.slaves.size(); ++i) {
    owned_.push_back(std::make_unique<DeviceHost>(plugin_->create_device(), *line_, o_.slaves[i]));
    DeviceHost& host = *owned_.back();
    hosts_.push_back(&host);
    const std::string lines = catch_plugin_lines([&] { host.configure(data_id_of(i), settings_); });
    if (i == 0) settings_read_ = simhost::settings_from_lines(lines);
    relay_plugin_lines(host.slave());
  }
}

// --data-id is the first device's, and each further slave gets the next
// number, from the host's own when it is not given; the first device then
// keeps the one it starts with.
std::optional<uint32_t> RunSession::data_id_of(std::size_t index) const {
  if (!o_.data_id && index == 0) return std::nullopt;
  return o_.data_id.value_or(kHostDataId) + static_cast<uint32_t>(index);
}

// The report first: it puts the terminal back.
void RunSession::close_outputs() {
  report_.reset();
  if (line_) line_->set_watch(nullptr);
  keyboard_.reset();
}

// Every mode ends here: the outputs closed, then with devices their last
// lines relayed and what is left to say; the status.
int RunSession::end(Ending ending) {
  close_outputs();
  const bool devices = !hosts_.empty();
  if (devices && !ending.closed) {
    try {
      relay_plugin_lines(0);
      flush_output(channel_.out);
    } catch (const OutputClosed& e) {
      ending.output_failed(e);
    }
  }
  if (ending.says_why()) std::fprintf(stderr, "pk36-poll: %s\n", ending.closed->what());
  if (!devices) return exit_status(ending);
  if (!ending.closed && stop_signals::requested() && !ending.write_cut) say_how_it_stopped(hosts_);
  if (o_.summary) {
    print_summary(hosts_, settings_read_, !table_on_terminal_, watch_.response_times);
    std::fputs(failures_text(watch_).c_str(), stderr);
  }
  return exit_status(ending);
}

int RunSession::exit_status(const Ending& ending) const {
  // A run a person stopped ends as a shell expects of a stopped program.
  const bool stopped = ending.closed ? ending.closed_by_stop : stop_signals::requested();
  if (stopped) return kExitSignalBase + stop_signals::signal_number();
  if (ending.closed) return kExitCannotRun;
  if (ending.status != kExitOk) return ending.status;
  if (ending.polled && !every_slave_completed_a_round(hosts_)) return kExitNoRound;
  return kExitOk;
}

}  // namespace pk36poll
