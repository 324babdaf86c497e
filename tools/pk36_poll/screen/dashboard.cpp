#include "pk36_poll/screen/dashboard.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/base/wall_clock.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/outputs/stream_reports.h"

namespace pk36poll {

namespace {

// A value on a screen: "<label> <value> <unit>", the value right-aligned in
// kValueWidth with its own decimals, the unit in kUnitWidth. The plain
// panel writes its rows with wider, fixed widths of its own.
constexpr int kValueWidth = 8;
constexpr int kUnitWidth = 5;
constexpr int kShortLabelWidth = 12;
constexpr int kLabelWidth = 26;
constexpr int kColumnGap = 2;
constexpr int kIndent = 1;
constexpr int kMinSpark = 3;
constexpr int kMaxColumns = 4;
constexpr std::size_t kStatusRows = 3;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Words into rows narrower than cols (0: one row); the text's own indent on
// the first row, later rows indented.
void wrap(const std::string& text, int cols, const std::string& indent,
          std::vector<std::string>& rows) {
  const std::size_t first = text.find_first_not_of(' ');
  if (cols <= 0 || first == std::string::npos) {
    rows.push_back(text);
    return;
  }
  const std::size_t limit = static_cast<std::size_t>(std::max(cols - 1, 20));
  std::string row = text.substr(0, first);
  bool empty = true;
  std::istringstream words(text.substr(first));
  for (std::string word; words >> word;) {
    if (!empty && display_width(row + " " + word) > limit) {
      rows.push_back(row);
      row = indent + word;
    } else {
      row += (empty ? "" : " ") + word;
    }
    empty = false;
  }
  rows.push_back(row);
}

int entry_width(int label_width) { return label_width + 1 + kValueWidth + 1 + kUnitWidth; }

// The values in the order a person commissioning a meter reads them: the
// voltages, currents, total active power, power factor, frequency and
// energies first, then the rest; each part in register order.
const std::array<std::size_t, kValueCount>& screen_order() {
  static const std::array<std::size_t, kValueCount> order = [] {
    std::array<std::size_t, kValueCount> o{};
    std::size_t n = 0;
    for (bool first : {true, false}) {
      for (std::size_t i = 0; i < kValueCount; ++i) {
        if (kMeterValues[i].first_look == first) o[n++] = i;
      }
    }
    return o;
  }();
  return order;
}

constexpr std::size_t kFirstLookCount = [] {
  std::size_t n = 0;
  for (const MeterValue& v : kMeterValues) n += v.first_look ? 1 : 0;
  return n;
}();

// The values for that many slots at that turn, when not every value fits:
// the first-look values stay and the rest take turns in the slots left;
// with fewer slots than first-look values, those take turns among
// themselves. In screen order.
std::vector<std::size_t> values_in_turn(std::size_t slots, std::size_t turn) {
  const auto& order = screen_order();
  if (slots >= kValueCount) return {order.begin(), order.end()};
  std::vector<std::size_t> shown;
  std::size_t from = 0, pool = kFirstLookCount, taken = slots;
  if (slots >= kFirstLookCount) {
    shown.assign(order.begin(), order.begin() + kFirstLookCount);
    from = kFirstLookCount;
    pool = kValueCount - kFirstLookCount;
    taken = slots - kFirstLookCount;
  }
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < taken; ++k) positions.push_back(from + (turn * taken + k) % pool);
  std::sort(positions.begin(), positions.end());
  for (std::size_t at : positions) shown.push_back(order[at]);
  return shown;
}

int columns_fit(int cols, int label_width) {
  int k = 1;
  while (k < kMaxColumns &&
         kIndent + (k + 1) * entry_width(label_width) + k * kColumnGap <= cols - 1) {
    ++k;
  }
  return k;
}

// How the stale line names what failed: nothing came from the meter; bytes
// came, but no answer to use; or it answered, and still no round.
const char* failed_since(simhost::ReplyKind kind) {
  using simhost::ReplyKind;
  switch (kind) {
    case ReplyKind::kSilent:
    case ReplyKind::kEcho:
    case ReplyKind::kLineFault:
      return "no answer since ";
    case ReplyKind::kLate:
    case ReplyKind::kNoise:
    case ReplyKind::kBadFrame:
    case ReplyKind::kCutShort:
    case ReplyKind::kCollision:
      return "no usable answer since ";
    case ReplyKind::kOk:
    case ReplyKind::kException:
      break;
  }
  return "no complete round since ";
}

}  // namespace

std::size_t display_width(const std::string& text) {
  std::size_t width = 0;
  for (unsigned char c : text) {
    if (!continuation(c) && c != kAlertOn && c != kAlertOff) ++width;
  }
  return width;
}

std::string sparkline(const std::deque<double>& values, bool utf8, std::size_t width) {
  static const char* const kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  static const char* const kAscii[] = {"_", ".", ":", "-", "=", "+", "*", "#"};
  constexpr int kLevels = 8;
  if (values.empty() || width == 0) return std::string();
  const auto from =
      values.size() > width ? values.end() - static_cast<long>(width) : values.begin();
  const auto [low, high] = std::minmax_element(from, values.end());
  const double span = *high - *low;
  std::string line;
  for (auto v = from; v != values.end(); ++v) {
    const int level = span > 0 ? static_cast<int>((*v - *low) / span * (kLevels - 1) + 0.5) : 0;
    line += utf8 ? kBlocks[level] : kAscii[level];
  }
  return line;
}

std::string spark_scale(const std::deque<double>& values, int decimals, bool utf8,
                        std::size_t width) {
  if (values.empty() || width == 0) return std::string();
  const auto from =
      values.size() > width ? values.end() - static_cast<long>(width) : values.begin();
  const auto [low, high] = std::minmax_element(from, values.end());
  // The value's own decimals, without trailing zeros: "Δ0.01", a flat line "Δ0".
  std::string height = printf_text("%.*f", decimals, *high - *low);
  if (height.find('.') != std::string::npos) {
    while (height.back() == '0') height.pop_back();
    if (height.back() == '.') height.pop_back();
  }
  return (utf8 ? "\u0394" : "d") + height;
}

Dashboard::Dashboard(const DashboardSetup& setup, const std::vector<int>& slaves)
    : setup_(setup), terminal_(open_terminal(setup.out_fd, isatty(setup.out_fd) == 1)) {
  sep_ = terminal_.utf8 ? " · " : " | ";
  const std::string start = clock_time_text();
  for (int slave : slaves) {
    Panel panel;
    panel.slave = slave;
    panel.since = start;
    panels_.push_back(std::move(panel));
  }
  if (terminal_.screen) {
    // Also what a second Ctrl-C writes before it ends the process, and
    // Ctrl-Z before it stops; fg hides the cursor again.
    stop_signals::set_terminal_restore(
        setup_.out_fd, terminal_.normal + terminal_.show_cursor + "\n", terminal_.hide_cursor);
  }
}

Dashboard::~Dashboard() {
  if (!terminal_.screen || !drawn_) return;
  const std::string restore = terminal_.normal + terminal_.show_cursor + "\n";
  std::fwrite(restore.data(), 1, restore.size(), setup_.out);
  std::fflush(setup_.out);
  stop_signals::set_terminal_restore(-1, "");
}

Dashboard::Panel& Dashboard::panel_of(int slave) {
  return *std::find_if(panels_.begin(), panels_.end(),
                       [&](const Panel& p) { return p.slave == slave; });
}

void Dashboard::round_completed(const Round& round) {
  Panel& panel = panel_of(round.slave);
  panel.counters = round.counters;
  panel.recorded = round.recorded;
  panel.record_hex = record_hex(round.record);
  panel.problem = round.problem;
  if (!round.problem.empty()) return;
  panel.values = round.after;
  panel.repeated = round.repeated;
  panel.stale = false;
  panel.error.clear();
  panel.since = clock_time_text();
  panel.fresh_count = 0;
  for (std::size_t q = 0; q < kValueCount; ++q) {
    auto& recent = panel.recent[q];
    recent.push_back(panel.values.readings.values[q]);
    if (recent.size() > kSparkRounds) recent.pop_front();
  }
}

void Dashboard::round_failed(const Round& round) {
  last_error_ = "slave " + std::to_string(round.slave) + ": " + round.error;
  Panel& panel = panel_of(round.slave);
  panel.counters = round.counters;
  panel.stale = true;
  panel.error = round.error;
  panel.failure = round.failure;
  panel.repeated = false;
  // What the round did read is shown, marked as not a complete round.
  panel.fresh_count = round.fresh_count;
  panel.values = round.after;
}

void Dashboard::record_refused(int slave, const simhost::HostCounters& counters) {
  panel_of(slave).counters = counters;
}

// The first frame comes before the first exchange, which may take its
// whole time-out.
void Dashboard::round_started(int) {
  if (drawn_ || !terminal_.screen) return;
  draw();
  drawn_ = true;
}

void Dashboard::round_state(const Panel& panel, std::vector<std::string>& rows, int cols) const {
  const std::string slave = std::to_string(panel.slave);
  const bool complete = panel.values.complete();
  if (!panel.stale && !panel.values.any) {
    rows.push_back("  waiting for slave " + slave + " (time-out " + setup_.timeout + ")");
    return;
  }
  if (!panel.stale) return;
  std::string state = complete ? "STALE: values of " + panel.since + "; " : "STALE: ";
  state += std::string(failed_since(panel.failure)) + panel.since;
  wrap(std::string("  ") + kAlertOn + state + kAlertOff, cols, "    ", rows);
  if (panel.fresh_count > 0) {
    wrap("  partial round: " + std::to_string(panel.fresh_count) + " of " +
             std::to_string(kValueCount) + " values read now, not a complete round" +
             (complete ? " (the rest of " + panel.since + ")" : " (-- not read yet)"),
         cols, "    ", rows);
  }
  wrap(std::string("  ") + kAlertOn + "error: " + panel.error + kAlertOff, cols, "    ", rows);
}

std::string Dashboard::value_text(const Panel& panel, int quantity, int width) const {
  const MeterValue& info = kMeterValues[static_cast<std::size_t>(quantity)];
  const auto at = static_cast<std::size_t>(quantity);
  if (!panel.values.known[at]) return printf_text("%*s", width, "--");
  const double value = panel.values.readings.values[at];
  int decimals = info.decimals;
  std::string text = printf_text("%*.*f", width, decimals, value);
  while (static_cast<int>(text.size()) > width && decimals > 0) {
    text = printf_text("%*.*f", width, --decimals, value);
  }
  // A negative figure the register shows as unsigned: the checks name it.
  if (panel.values.negative[at]) {
    const std::size_t digits = text.find_first_not_of(' ');
    text = text.substr(0, digits) + kAlertOn + text.substr(digits) + kAlertOff;
  }
  return text;
}

void Dashboard::sweep_done() {
  // Slaves that did not fit together take turns, one frame each.
  if (swept_ && in_turn_) first_shown_ = (first_shown_ + shown_) % panels_.size();
  // Values that do not fit take turns, one sweep each.
  if (swept_) ++turn_;
  draw();
  drawn_ = true;
  swept_ = true;
}

void Dashboard::paused(bool on) {
  paused_ = on;
  if (terminal_.screen && drawn_) draw();
}

void Dashboard::next_slave() {
  if (panels_.empty() || !terminal_.screen || !drawn_) return;
  first_shown_ = (first_shown_ + std::max<std::size_t>(shown_, 1)) % panels_.size();
  draw();
}

// The same slaves again, at the new size.
void Dashboard::redraw() {
  if (terminal_.screen && drawn_) draw();
}

std::string Dashboard::header(const Panel& panel, int cols) const {
  const Readings& readings = panel.values.readings;
  const std::string updated = panel.values.any && !readings.updated.empty()
                                  ? readings.updated
                                  : std::string("never");
  std::string slave = "slave " + std::to_string(panel.slave);
  if (in_turn_) slave += " (of " + std::to_string(panels_.size()) + ", in turn)";
  std::string tail;
  if (!panel.recorded.empty()) tail += sep_ + "recorded " + panel.recorded;
  const std::string mark = sep_ + "same second as the last round";
  if (panel.values.any && panel.repeated) tail += mark;
  const std::string full =
      "pk36-poll" + sep_ + setup_.line_name + sep_ + slave + sep_ + "updated " + updated;
  // One form for every round, wide enough for the mark, so the header does
  // not change its shape from round to round.
  if (cols <= 0 || static_cast<int>(display_width(full + mark)) < cols) return full + tail;
  const auto space = updated.find(' ');
  const std::string time = space == std::string::npos ? updated : updated.substr(space + 1);
  const std::string compact = slave + sep_ + setup_.line_name + sep_ + time;
  if (static_cast<int>(display_width(compact + mark)) < cols) return compact + tail;
  return slave + sep_ + time + tail;
}

void Dashboard::checks(const Panel& panel, std::vector<std::string>& rows, int cols,
                       Fit fit) const {
  if (!panel.values.complete()) {
    rows.push_back("  checks: after a complete round");
    return;
  }
  std::string verdicts;
  std::string failed;
  int passed = 0, failures = 0;
  std::vector<std::string> off;
  for (const Check& check : panel.values.checks) {
    if (!verdicts.empty()) verdicts += sep_;
    if (check.ok) {
      verdicts += check.name + " ok";
      ++passed;
    } else {
      const std::string verdict = kAlertOn + check.name + " FAIL" + kAlertOff;
      verdicts += verdict;
      failed += sep_ + verdict;
      ++failures;
      // Each failed check whole, wrapped to the width.
      static const char* const kIndents[][2] = {{"    ", "      "}, {"  ", "    "}, {"", "  "}};
      const auto* indent = kIndents[static_cast<int>(fit)];
      const std::string text =
          std::string(indent[0]) + kAlertOn + check.name + ": " + check.detail + kAlertOff;
      wrap(text, cols, indent[1], off);
    }
  }
  const std::string title =
      panel.stale && panel.fresh_count == 0 ? "  checks of " + panel.since + ": " : "  checks: ";
  std::string row = title + verdicts;
  // Too narrow for every name: the failed ones are the ones to see; short of
  // rows, the details below name them.
  if (fit != Fit::kWhole && !off.empty()) {
    row = title + std::to_string(passed) + " ok, " + kAlertOn + std::to_string(failures) +
          " FAIL:" + kAlertOff;
  }
  if (cols > 0 && static_cast<int>(display_width(row)) >= cols) {
    row = title + std::to_string(passed) + " ok" + failed;
  }
  // At the last, the failed checks alone, each with its name.
  if (fit != Fit::kBare || off.empty()) wrap(row, cols, "    ", rows);
  rows.insert(rows.end(), off.begin(), off.end());
}

void Dashboard::plain_panel(const Panel& panel, std::vector<std::string>& rows) const {
  rows.push_back(header(panel, 0));
  if (!panel.problem.empty()) rows.push_back("  snapshot: " + panel.problem);
  round_state(panel, rows, 0);
  if (!panel.values.any) return;
  for (std::size_t at : screen_order()) {
    const MeterValue& info = kMeterValues[at];
    const std::deque<double>& recent = panel.recent[at];
    std::string row = printf_text("  %-27s %s %-5s  %s", info.label,
                                  value_text(panel, static_cast<int>(at), 11).c_str(), info.unit,
                                  sparkline(recent, terminal_.utf8).c_str());
    if (!recent.empty()) {
      row += " " + spark_scale(recent, info.decimals, terminal_.utf8, recent.size());
    }
    rows.push_back(row);
  }
  checks(panel, rows, 0);
  if (setup_.record) rows.push_back("  record " + panel.record_hex);
}

std::vector<std::string> Dashboard::fitted_panel(const Panel& panel, int columns, int cols,
                                                 int max_rows) const {
  std::vector<std::string> rows;
  rows.push_back(header(panel, cols));
  if (!panel.problem.empty()) rows.push_back("  snapshot: " + panel.problem);
  round_state(panel, rows, cols);
  if (!panel.values.any) return rows;
  const std::size_t head = rows.size();
  std::vector<std::string> check_rows;
  checks(panel, check_rows, cols);
  std::vector<std::string> record_rows;
  if (setup_.record) {
    // The record in pieces as wide as the screen, whole bytes each.
    const std::string& hex = panel.record_hex;
    const std::size_t piece = static_cast<std::size_t>(std::max(2, (cols - 10) / 2 * 2));
    for (std::size_t at = 0; at < hex.size(); at += piece) {
      record_rows.push_back(std::string(at == 0 ? "  record " : "         ") +
                            hex.substr(at, piece));
    }
  }
  const int all_rows = static_cast<int>((kValueCount + static_cast<std::size_t>(columns) - 1) /
                                        static_cast<std::size_t>(columns));
  const auto room = [&] {
    return max_rows <= 0
               ? all_rows
               : max_rows - static_cast<int>(head + check_rows.size() + record_rows.size());
  };
  // What gives way first: the record, then values (they take turns), then
  // the checks' verdict row and indents; never a failed check's detail.
  if (room() < all_rows && !record_rows.empty()) record_rows = {"  record: widen the window"};
  for (Fit fit : {Fit::kTight, Fit::kBare}) {
    if (room() >= 2) break;
    check_rows.clear();
    checks(panel, check_rows, cols, fit);
  }
  std::vector<std::size_t> shown = values_in_turn(kValueCount, 0);
  std::string notice;
  if (room() < all_rows) {
    const int value_rows = std::max(0, room() - 1);
    shown = values_in_turn(static_cast<std::size_t>(value_rows * columns), turn_);
    const std::string hidden = std::to_string(kValueCount - shown.size());
    // No room even for this row: the header and the checks say enough.
    if (!shown.empty() || room() >= 1) {
      notice = shown.empty() ? "  " + hidden + " values hidden: widen the window"
                             : "  +" + hidden + " values in turn: widen the window";
    }
  }

  const int column_width = (cols - 1 - kIndent - (columns - 1) * kColumnGap) / columns;
  const bool long_labels =
      column_width >= entry_width(kLabelWidth) + 1 + static_cast<int>(kSparkRounds) / 2;
  const int label_width = long_labels ? kLabelWidth : kShortLabelWidth;
  const int spark_room =
      std::min(column_width - entry_width(label_width) - 1, static_cast<int>(kSparkRounds));
  // The sparklines, all as wide, and their scales (the height of the
  // window in the value's unit) where both fit.
  int widest_scale = 0;
  for (std::size_t at : shown) {
    const std::string scale = spark_scale(panel.recent[at], kMeterValues[at].decimals,
                                          terminal_.utf8, static_cast<std::size_t>(spark_room));
    widest_scale = std::max(widest_scale, static_cast<int>(display_width(scale)));
  }
  const int spark = spark_room < kMinSpark ? 0 : std::max(kMinSpark, spark_room - 1 - widest_scale);
  const std::size_t per_column =
      (shown.size() + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);
  for (std::size_t r = 0; r < per_column; ++r) {
    std::string row(kIndent, ' ');
    for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
      const std::size_t slot = c * per_column + r;
      if (slot >= shown.size()) break;
      const std::size_t at = shown[slot];
      const MeterValue& info = kMeterValues[at];
      std::string entry = printf_text(
          "%-*s %s %-*s", label_width, long_labels ? info.label : info.short_label,
          value_text(panel, static_cast<int>(at), kValueWidth).c_str(), kUnitWidth, info.unit);
      const std::deque<double>& recent = panel.recent[at];
      if (spark >= kMinSpark) {
        entry += " " + sparkline(recent, terminal_.utf8, static_cast<std::size_t>(spark));
        const std::string scale =
            spark_scale(recent, info.decimals, terminal_.utf8, static_cast<std::size_t>(spark));
        if (spark + 1 + static_cast<int>(display_width(scale)) <= spark_room) entry += " " + scale;
      }
      const auto width = static_cast<int>(display_width(entry));
      if (c + 1 < static_cast<std::size_t>(columns) && width < column_width + kColumnGap) {
        entry.append(static_cast<std::size_t>(column_width + kColumnGap - width), ' ');
      }
      row += entry;
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  if (!notice.empty()) rows.push_back(notice);
  rows.insert(rows.end(), check_rows.begin(), check_rows.end());
  rows.insert(rows.end(), record_rows.begin(), record_rows.end());
  return rows;
}

std::vector<std::string> Dashboard::status(int cols, bool short_of_rows) const {
  long completed = 0, failed = 0;
  for (const Panel& panel : panels_) {
    completed += panel.counters.completed;
    failed += panel.counters.failed;
  }
  const std::string error = last_error_.empty()
                                ? std::string("none")
                                : std::string(1, kAlertOn) + last_error_ + kAlertOff;
  const std::string parts[] = {
      std::string(paused_ ? "PAUSED (p resumes) · " : "") + "rounds completed " +
          std::to_string(completed) + ", failed " + std::to_string(failed),
      "last error: " + error, "last write: " + last_write_, "settings: " + setup_.settings};
  // One line; on a screen, a second one for what does not fit the first.
  std::vector<std::string> rows(1);
  for (const std::string& part : parts) {
    if (short_of_rows && part.size() > 6 && part.compare(part.size() - 6, 6, ": none") == 0) {
      continue;
    }
    const std::string joined = rows.back().empty() ? part : rows.back() + sep_ + part;
    const bool fits = cols <= 0 || static_cast<int>(display_width(joined)) < cols;
    if (fits || rows.back().empty() || rows.size() == kStatusRows) {
      rows.back() = joined;
    } else {
      rows.push_back(part);
    }
  }
  return rows;
}

std::vector<std::string> Dashboard::frame(int rows, int cols) {
  std::vector<std::string> out;
  if (rows <= 0) {
    for (const Panel& panel : panels_) plain_panel(panel, out);
    out.push_back(status(0).front());
    return out;
  }
  std::vector<std::string> status_rows = status(cols);
  int room = std::max(rows - static_cast<int>(status_rows.size()), 1);
  // The fewest value columns that let a panel fit; the most the width allows.
  const int widest = columns_fit(cols, kShortLabelWidth);
  int columns = widest;
  std::size_t height = 0;
  std::vector<std::vector<std::string>> laid_out;  // each panel at that many, unbounded
  for (int k = 1; k <= widest; ++k) {
    laid_out.clear();
    for (const Panel& panel : panels_) laid_out.push_back(fitted_panel(panel, k, cols));
    columns = k;
    height = 0;
    for (const auto& panel_rows : laid_out) height = std::max(height, panel_rows.size());
    if (static_cast<int>(height) <= room) break;
  }
  // A panel taller than the screen: what says "none" in the status gives way.
  if (static_cast<int>(height) > room) {
    status_rows = status(cols, true);
    room = std::max(rows - static_cast<int>(status_rows.size()), 1);
  }
  const std::size_t fit =
      std::max<std::size_t>(1, static_cast<std::size_t>(room) / std::max<std::size_t>(height, 1));
  const std::size_t shown = std::min(fit, panels_.size());
  // The headers say whether the slaves take turns: a change lays them out again.
  const bool same_headers = in_turn_ == (shown < panels_.size());
  shown_ = shown;
  in_turn_ = shown < panels_.size();
  const int share = static_cast<int>(static_cast<std::size_t>(room) / shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t at = (first_shown_ + i) % panels_.size();
    // A panel within its share is as it was laid out unbounded.
    const bool as_laid_out = same_headers && static_cast<int>(laid_out[at].size()) <= share;
    const std::vector<std::string> panel_rows =
        as_laid_out ? laid_out[at] : fitted_panel(panels_[at], columns, cols, share);
    out.insert(out.end(), panel_rows.begin(), panel_rows.end());
  }
  if (out.size() > static_cast<std::size_t>(room)) out.resize(static_cast<std::size_t>(room));
  out.insert(out.end(), status_rows.begin(), status_rows.end());
  return out;
}

std::string Dashboard::render(const std::vector<std::string>& rows, int cols) const {
  std::string screen;
  const std::size_t limit = cols > 1 ? static_cast<std::size_t>(cols - 1) : 1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    bool alert = false;
    std::size_t width = 0;
    for (unsigned char c : rows[i]) {
      if (c == kAlertOn || c == kAlertOff) {
        alert = c == kAlertOn;
        screen += alert ? terminal_.alert : terminal_.normal;
        continue;
      }
      if (!continuation(c) && ++width > limit) break;
      if (width > limit) continue;
      screen += static_cast<char>(c);
    }
    if (alert) screen += terminal_.normal;
    screen += terminal_.clear_line;
    if (i + 1 < rows.size()) screen += "\n";
  }
  return screen + terminal_.clear_below;
}

void Dashboard::draw() {
  if (!terminal_.screen) {
    std::string text;
    for (const std::string& row : frame(0, 0)) {
      for (char c : row) {
        if (c != kAlertOn && c != kAlertOff) text += c;
      }
      text += "\n";
    }
    emit(setup_.out, text + "\n");
    return;
  }
  const ScreenSize size = screen_size(setup_.out_fd);
  const std::vector<std::string> rows = frame(size.rows, size.cols);
  std::string screen = drawn_ ? "" : terminal_.hide_cursor;
  // Clearing the whole screen once, at the start; after that each row is
  // overwritten and the rest cleared, which keeps the scrollback as it was.
  screen += drawn_ ? terminal_.home : terminal_.clear;
  screen += render(rows, size.cols);
  emit(setup_.out, screen);
}

}  // namespace pk36poll
