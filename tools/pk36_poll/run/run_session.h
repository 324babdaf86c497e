#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "pk36_poll/line/line.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/rounds/round.h"
#include "pk36_poll/rounds/round_report.h"
#include "pk36_poll/run/exchange_watch.h"
#include "pk36_poll/run/exit_status.h"
#include "pk36_poll/run/options.h"
#include "pk36_poll/run/replay.h"
#include "pk36_poll/run/scan.h"
#include "pk36_poll/screen/keyboard.h"
#include "simhost/device_host.h"
#include "simhost/line_timing.h"
#include "simhost/plugin_loader.h"

// One run of pk36-poll, from its options to its exit status, in the mode
// they ask for: a scan, reads alone, or devices made by the plug-in that
// write, read and poll rounds or replay recorded ones. The run owns what it
// opens (the plug-in and its devices, the line and its lock, the trace, the
// round report, the keyboard) and ends once: the outputs closed, the
// plug-in's last lines relayed, the summary, the status.
namespace pk36poll {

class RunSession {
 public:
  // plugin_file: the pk36.so the modes with devices load.
  RunSession(Options options, std::string plugin_file);
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // The exit status. Throws what keeps the run from starting (a file, the
  // line, the plug-in) and OutputClosed when an output fails outside the
  // modes' own writes.
  int run();

 private:
  // How a mode ended; the exit status follows from it alone.
  struct Ending {
    ExitStatus status = kExitOk;         // the worst of the writes, the reads and the rounds
    bool polled = false;                 // rounds were polled: each slave must have completed one
    bool write_cut = false;              // a stop came during a write, which said so
    std::optional<OutputClosed> closed;  // an output that could no longer be written
    bool closed_by_stop = false;         // ... while a stop was under way

    // Under a stop the run ends as stopped, whatever failed: in a pipeline
    // Ctrl-C stops the reader too.
    void output_failed(const OutputClosed& e);
    // Whether the failure needs a message: not for a reader that left
    // (EPIPE), nor for a write the stop cut short (EINTR) or a terminal
    // that went away (EIO, SIGHUP).
    bool says_why() const;
  };

  // The modes (run_modes.cpp, scan_run.cpp, replay_run.cpp).
  Ending scan();
  ScanResult scan_setting(const simhost::SerialFraming& framing, const ScanOutput& output);
  Ending reads_alone();
  Ending with_devices();
  void run_devices(Ending& ending);
  ExitStatus writes(std::FILE* out, std::FILE* json_out, std::string& last_line, bool& cut);
  bool poll();
  bool replay();
  bool replay_one(const RecordedRound& round, std::vector<MeterState>& known);

  // The set-up (run_session.cpp, replay_run.cpp).
  void read_recording();
  void start_devices();
  void make_hosts();
  std::optional<uint32_t> data_id_of(std::size_t index) const;

  // The end (run_session.cpp).
  int end(Ending ending);
  void close_outputs();
  int exit_status(const Ending& ending) const;

  // What the devices print as they go, after the last call; a run that ends
  // well relays them itself, where a failure can still tell.
  struct RelayAtEnd {
    ~RelayAtEnd();
  };

  // In the order they are opened: each closes before those opened earlier.
  Options o_;
  std::string plugin_file_;
  Recording recording_;
  Json::Value settings_;
  OutputChannel channel_;
  std::unique_ptr<simhost::PluginLibrary> plugin_;
  std::unique_ptr<Line> line_;
  RelayAtEnd relay_at_end_;
  simhost::DeviceSettings settings_read_;  // what the first device read
  std::vector<std::unique_ptr<simhost::DeviceHost>> owned_;
  std::vector<simhost::DeviceHost*> hosts_;
  ExchangeWatch watch_;
  bool table_on_terminal_ = false;
  std::unique_ptr<RoundReport> report_;
  std::unique_ptr<Keyboard> keyboard_;
};

}  // namespace pk36poll
