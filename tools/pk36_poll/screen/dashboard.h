#pragma once

#include <array>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "pk36_poll/rounds/round_report.h"
#include "pk36_poll/screen/terminal.h"

// The table output: for each slave the values with their units and a
// sparkline of the recent rounds with its scale, and the plausibility checks; then a status
// line. On a terminal that can redraw in place, each frame fits the screen
// (values in columns, sparklines as wide as there is room, slaves in turn
// when they do not fit together), the header and the status line always on
// it; elsewhere plain frames follow one another, with no escape codes.
namespace pk36poll {

struct DashboardSetup {
  std::FILE* out = nullptr;
  int out_fd = -1;
  std::string line_name;  // "simulated meter", "TCP 10.0.0.5:502"
  bool record = false;    // show each round's record in hex
  std::string settings;   // what the device read: "mode 1, 0 threshold entries"
  std::string timeout;    // of a round's first read: "10 s", "270 ms"
};

// One row of a frame. Text between kAlertOn and kAlertOff stands out.
constexpr char kAlertOn = '\x01';
constexpr char kAlertOff = '\x02';

class Dashboard : public RoundReport {
 public:
  Dashboard(const DashboardSetup& setup, const std::vector<int>& slaves);
  // Puts the terminal back: cursor shown, attributes off, below the frame.
  ~Dashboard() override;
  Dashboard(const Dashboard&) = delete;
  Dashboard& operator=(const Dashboard&) = delete;

  void round_completed(const Round& round) override;
  void round_failed(const Round& round) override;
  void round_started(int slave) override;
  void record_refused(int slave, const simhost::HostCounters& counters) override;
  void sweep_done() override;
  void redraw() override;
  void paused(bool on) override;
  void next_slave() override;

  // Shown in the status line.
  void set_last_write(std::string text) { last_write_ = std::move(text); }

  // The rows of one frame for a screen of the given size (for a terminal),
  // or of unbounded size (plain frames: rows 0).
  std::vector<std::string> frame(int rows, int cols);

 private:
  static constexpr std::size_t kSparkRounds = 24;

  struct Panel {
    int slave = 0;
    simhost::HostCounters counters;  // as of its last round
    MeterState values;               // as its last round left them
    bool repeated = false;           // the last round's snapshot was the one before
    std::string recorded;            // of a replayed record: its own time
    std::string record_hex;          // of its last completed round
    std::array<std::deque<double>, kValueCount> recent;
    std::string problem;  // why the snapshot could not be shown
    // The last round failed: the values shown are older, or partly so.
    bool stale = false;
    simhost::ReplyKind failure = simhost::ReplyKind::kOk;  // ... what the reply that ended it was
    std::string error;                                     // why, whole
    std::string since;       // HH:MM:SS of the last completed round (or of the start)
    int fresh_count = 0;  // of a round that failed halfway: the values it read (0: none)
  };

  Panel& panel_of(int slave);
  // cols 0: no limit.
  std::string header(const Panel& panel, int cols) const;
  // How the checks fit: as they come; or, short of rows, the verdicts
  // counted (the details below name the failed ones) and indented less;
  // at the last, the failed checks alone.
  enum class Fit { kWhole, kTight, kBare };
  // cols 0: no limit.
  void checks(const Panel& panel, std::vector<std::string>& rows, int cols,
              Fit fit = Fit::kWhole) const;
  // What the panel's last round left: stale values, a round that failed
  // halfway, the error in full (wrapped to cols; 0: one row each).
  void round_state(const Panel& panel, std::vector<std::string>& rows, int cols) const;
  std::string value_text(const Panel& panel, int quantity, int width) const;
  void plain_panel(const Panel& panel, std::vector<std::string>& rows) const;
  // Rows of a panel with values in the given number of columns, those a
  // person commissioning a meter reads first at the top. When the panel is
  // taller than max_rows (0: no limit), the record and then value rows give
  // way: the values that do not fit take turns, one sweep each, and one row
  // says how many; then the checks take fewer rows. The header, the round's
  // state and every failed check, whole, stay.
  std::vector<std::string> fitted_panel(const Panel& panel, int columns, int cols,
                                        int max_rows = 0) const;
  // The status line's rows: one, or on a screen (cols > 0) up to three when it
  // does not fit one; short of rows, without the parts that say "none".
  std::vector<std::string> status(int cols, bool short_of_rows = false) const;
  void draw();
  std::string render(const std::vector<std::string>& rows, int cols) const;

  DashboardSetup setup_;
  Terminal terminal_;
  std::string sep_;  // between the parts of a line
  std::vector<Panel> panels_;
  std::size_t first_shown_ = 0;  // slaves shown in turn: the first of this frame
  std::size_t shown_ = 0;        // how many the last frame showed
  std::size_t turn_ = 0;         // of the values that take turns
  bool in_turn_ = false;         // not every slave fits: they take turns
  std::string last_error_;
  std::string last_write_ = "none";
  bool drawn_ = false;
  bool swept_ = false;  // a frame after a whole sweep was drawn
  bool paused_ = false;
};

// A row of block characters (ASCII outside UTF-8 locales), lowest to
// highest value of the window; the last width values. Its scale is the
// window's height: "Δ0.8" (ASCII "d0.8"), highest minus lowest.
std::string sparkline(const std::deque<double>& values, bool utf8 = true, std::size_t width = 1000);
std::string spark_scale(const std::deque<double>& values, int decimals, bool utf8 = true,
                        std::size_t width = 1000);

// The display width of text: one column per character, markers excluded.
std::size_t display_width(const std::string& text);

}  // namespace pk36poll
