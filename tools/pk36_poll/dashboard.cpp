/*
 * Gathers what each slave's rounds bring and prints it as one table per sweep. round_completed
 * parses a snapshot into the host's panel and extends its recent values, while round_failed keeps
 * only the error text; neither of them prints. sweep_done then builds the panels and the status
 * line in one string, writes it and flushes. A panel therefore keeps its last good readings
 * through failed rounds.
 */
#include "pk36_poll/dashboard.h"

#include <algorithm>
#include <cstdarg>

#include "pk36_poll/plausibility.h"
#include "pk36_poll/stream_reports.h"

namespace pk36poll {

namespace {

// Home, then clear to the end of the screen: the new table overwrites the old.
constexpr const char* kRedraw = "\x1b[H\x1b[J";

void append(std::string& screen, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Measures with a first vsnprintf, then formats straight into the grown string. A length of zero
// or an error leaves the screen as it was.
void append(std::string& screen, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const std::size_t end = screen.size();
    screen.resize(end + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&screen[end], static_cast<std::size_t>(length) + 1, format, again);
    screen.resize(end + static_cast<std::size_t>(length));
  }
  va_end(again);
}

}  // namespace

std::string sparkline(const std::deque<double>& values) {
  static const char* const kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  constexpr int kLevels = 8;
  if (values.empty()) return std::string();
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  const double span = *high - *low;
  std::string line;
  for (double v : values) {
    // Scales to levels 0 to 7, rounded: for 10, 20 and 40 the span is 30, and 20 gives 10 / 30 * 7
    // + 0.5 = 2.83, so level 2. A flat window has no span to divide by and stays at the lowest
    // block.
    const int level = span > 0 ? static_cast<int>((v - *low) / span * (kLevels - 1) + 0.5) : 0;
    line += kBlocks[level];
  }
  return line;
}

Dashboard::Dashboard(std::FILE* out, bool terminal, std::string line_name, bool record,
                     const std::vector<DeviceHost*>& hosts)
    : out_(out), terminal_(terminal), line_name_(std::move(line_name)), record_(record) {
  // Panels keep the order of hosts and only borrow the pointers, so the hosts must outlive the
  // dashboard.
  for (DeviceHost* host : hosts) {
    Panel panel;
    panel.host = host;
    panels_.push_back(std::move(panel));
  }
}

// The result of the search is used unchecked: host must be one of those given to the constructor.
Dashboard::Panel& Dashboard::panel_of(const DeviceHost& host) {
  return *std::find_if(panels_.begin(), panels_.end(),
                       [&](const Panel& p) { return p.host == &host; });
}

void Dashboard::round_completed(DeviceHost& host, const std::string& snapshot) {
  Panel& panel = panel_of(host);
  // Parsed into a local, so a snapshot that cannot be read leaves the panel's earlier readings and
  // history in place, shown under the problem.
  Readings readings;
  if (!parse_snapshot(snapshot, readings, panel.problem)) return;
  panel.problem.clear();
  panel.readings = readings;
  panel.have_readings = true;
  for (int q = 0; q < kQuantityCount; ++q) {
    auto& recent = panel.recent[static_cast<std::size_t>(q)];
    recent.push_back(readings.values[static_cast<std::size_t>(q)]);
    if (recent.size() > kSparkRounds) recent.pop_front();
  }
}

void Dashboard::round_failed(DeviceHost& host) {
  last_error_ = "slave " + std::to_string(host.slave()) + ": " + host.last_error();
}

void Dashboard::sweep_done() {
  std::string screen = terminal_ ? kRedraw : "";
  for (const Panel& panel : panels_) draw_panel(screen, panel);
  draw_status(screen);
  if (!terminal_) screen += "\n";
  std::fwrite(screen.data(), 1, screen.size(), out_);
  std::fflush(out_);
}

void Dashboard::draw_panel(std::string& screen, const Panel& panel) const {
  const DeviceHost& host = *panel.host;
  append(screen, "pk36-poll · %s · slave %d · updated %s\n", line_name_.c_str(), host.slave(),
         panel.have_readings ? panel.readings.updated.c_str() : "never");
  if (!panel.problem.empty()) append(screen, "  snapshot: %s\n", panel.problem.c_str());
  if (!panel.have_readings) return;
  for (int q = 0; q < kQuantityCount; ++q) {
    const QuantityInfo& info = quantity_info(q);
    const auto at = static_cast<std::size_t>(q);
    append(screen, "  %-27s %11.*f %-5s  %s\n", info.label, info.decimals,
           panel.readings.values[at], info.unit, sparkline(panel.recent[at]).c_str());
  }
  std::string verdicts;
  std::string off;
  for (const Check& check : check_plausibility(panel.readings)) {
    verdicts += (verdicts.empty() ? "" : " · ") + check.name + (check.ok ? " ok" : " OFF");
    // A failed check shows twice: by name in the row of verdicts, and with its detail on a line
    // below.
    if (!check.ok) off += "    " + check.name + ": " + check.detail + "\n";
  }
  screen += "  checks: " + verdicts + "\n" + off;
  if (record_) append(screen, "  record %s\n", record_hex(host.last_record()).c_str());
}

void Dashboard::draw_status(std::string& screen) const {
  long completed = 0, failed = 0;
  for (const Panel& panel : panels_) {
    completed += panel.host->counters().completed;
    failed += panel.host->counters().failed;
  }
  // last_error_ is not cleared by a later good round, so it tells of the latest failure, not of
  // the present state.
  append(screen, "rounds completed %ld, failed %ld · last error: %s · last write: %s\n", completed,
         failed, last_error_.empty() ? "none" : last_error_.c_str(), last_write_.c_str());
}

}  // namespace pk36poll
