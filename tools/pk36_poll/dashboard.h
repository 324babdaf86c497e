#pragma once

#include <array>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "pk36_poll/poll_loop.h"
#include "pk36_poll/readings.h"

// The table output: for each slave the 27 values with their units and a
// sparkline of the recent rounds, and the plausibility checks; then a status
// line. On a terminal it is redrawn in place after every round; elsewhere
// one table follows another.
namespace pk36poll {

class Dashboard : public RoundReport {
 public:
  Dashboard(std::FILE* out, bool terminal, std::string line_name, bool record,
            const std::vector<DeviceHost*>& hosts);

  void round_completed(DeviceHost& host, const std::string& snapshot) override;
  void round_failed(DeviceHost& host) override;
  void sweep_done() override;

  // Shown in the status line.
  void set_last_write(std::string text) { last_write_ = std::move(text); }

 private:
  static constexpr std::size_t kSparkRounds = 24;

  struct Panel {
    DeviceHost* host = nullptr;
    bool have_readings = false;
    Readings readings;
    std::array<std::deque<double>, kQuantityCount> recent;
    std::string problem;  // why the snapshot could not be shown
  };

  Panel& panel_of(const DeviceHost& host);
  void draw_panel(std::string& screen, const Panel& panel) const;
  void draw_status(std::string& screen) const;

  std::FILE* out_;
  bool terminal_;
  std::string line_name_;
  bool record_;
  std::vector<Panel> panels_;
  std::string last_error_;
  std::string last_write_ = "none";
};

// A row of block characters, lowest to highest value of the window.
std::string sparkline(const std::deque<double>& values);

}  // namespace pk36poll
