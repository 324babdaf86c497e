// pk36-poll: a bench host that loads pk36.so as the KVX host does and drives
// it against a simulated or a real meter.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pk36/register_map.h"
#include "pk36_poll/base/append_file.h"
#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/line/line.h"
#include "pk36_poll/line/modbus_line.h"
#include "pk36_poll/line/plain_line.h"
#include "pk36_poll/line/trace.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/outputs/stream_reports.h"
#include "pk36_poll/run/device_commands.h"
#include "pk36_poll/run/exit_status.h"
#include "pk36_poll/run/options.h"
#include "pk36_poll/run/poll_loop.h"
#include "pk36_poll/run/register_read.h"
#include "pk36_poll/run/replay.h"
#include "pk36_poll/run/scan.h"
#include "pk36_poll/run/settings_file.h"
#include "pk36_poll/screen/dashboard.h"
#include "pk36_poll/screen/keyboard.h"
#include "pk36_poll/screen/terminal.h"
#include "simhost/device_host.h"
#include "simhost/pk36_meter/sim_line.h"
#include "simhost/plugin_loader.h"

#ifndef PK36_POLL_VERSION
#define PK36_POLL_VERSION "unknown"
#endif

using namespace pk36poll;
using simhost::DeviceHost;
using simhost::DeviceSettings;
using simhost::HostCounters;
using simhost::Reply;
using simhost::Request;
using simhost::SerialFraming;
using simhost::settings_from_lines;
using simhost::SimulatedLine;
using simhost::TimeoutPolicy;
using simhost::Transport;

namespace {

std::string default_plugin_path() {
#ifdef PK36_POLL_PLUGIN_DIR
  // An installed tool: the plug-in is where the host loads it from.
  return PK36_POLL_PLUGIN_DIR "/pk36.so";
#else
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "pk36.so";
  const std::string path(exe, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "pk36.so";
#endif
}

// dlopen looks a name without a slash up on the library path; here it is
// a file, as every other file named on the command line.
std::string plugin_file(const std::string& given) {
  if (given.empty()) return default_plugin_path();
  return given.find('/') == std::string::npos ? "./" + given : given;
}

std::unique_ptr<Line> open_line(const Options& o) {
  std::unique_ptr<Line> line;
  switch (o.line) {
    case LineKind::kRtu:
      line = ModbusLine::open_rtu(o.rtu_device, o.framing, o.timeout_ms, o.port);
      break;
    case LineKind::kTcp:
      line = ModbusLine::open_tcp(o.tcp_host, o.tcp_port, o.timeout_ms);
      break;
    case LineKind::kSimulate:
      break;
  }
  if (line) {
    line->set_retries(o.retries);
    return line;
  }
  // The simulated line stands for a serial one with the same framing.
  return std::make_unique<PlainLine>(std::make_unique<SimulatedLine>(
      o.slaves, o.fault_rate, o.seed, TimeoutPolicy{o.timeout_ms, o.framing}));
}

// A replay exchanges nothing.
class NoLine : public Transport {
 public:
  Reply exchange(int, const Request&) override { return Reply::failure("no line in a replay"); }
  std::string name() const override { return "replay"; }
};

// The data id a device starts with when the host sets none.
constexpr uint32_t kHostDataId = 0;

// --data-id is the first device's, and each further slave gets the next
// number, from the host's own when it is not given; the first device then
// keeps the one it starts with.
std::optional<uint32_t> data_id_of(const Options& o, std::size_t index) {
  if (!o.data_id && index == 0) return std::nullopt;
  return o.data_id.value_or(kHostDataId) + static_cast<uint32_t>(index);
}

// One device per slave, each made by the plug-in and configured as the host
// configures it; read: what the first device read from the settings.
std::vector<std::unique_ptr<DeviceHost>> make_hosts(const simhost::PluginLibrary& plugin,
                                                    Transport& line, const Options& o,
                                                    const Json::Value& settings,
                                                    DeviceSettings& read) {
  std::vector<std::unique_ptr<DeviceHost>> hosts;
  for (std::size_t i = 0; i < o.slaves.size(); ++i) {
    hosts.push_back(std::make_unique<DeviceHost>(plugin.create_device(), line, o.slaves[i]));
    DeviceHost& host = *hosts.back();
    const std::string lines =
        catch_plugin_lines([&] { host.configure(data_id_of(o, i), settings); });
    if (i == 0) read = settings_from_lines(lines);
    relay_plugin_lines(host.slave());
  }
  return hosts;
}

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
                      std::string& last_line, std::FILE* json_out, bool& cut) {
  ExitStatus worst = kExitOk;
  for (const WriteRequest& write : o.writes) {
    for (DeviceHost* host : hosts) {
      if (stop_signals::requested()) return worst;
      const WriteResult result = run_write(*host, write);
      relay_plugin_lines(host->slave());
      if (stop_signals::requested() && result.outcome == WriteOutcome::kNoAnswer) {
        // The request may have gone out and been carried out: no one knows.
        cut = true;
        std::fprintf(stderr,
                     "pk36-poll: stopped by %s during the write %s to slave %d: its outcome is "
                     "unknown (the meter may have taken it; read the register back)\n",
                     stop_signals::signal_name(stop_signals::signal_number()), write.text.c_str(),
                     host->slave());
        return worst;
      }
      last_line = "slave " + std::to_string(host->slave()) + ": write " + write.text + ": " +
                  outcome_text(result.outcome);
      if (result.outcome == WriteOutcome::kRefused) {
        last_line += ": " + result.detail;
      } else if (!result.detail.empty()) {
        last_line += " (" + result.detail + ")";
      }
      if (json_out != nullptr) {
        emit(json_out, json_write_line(host->slave(), write.text, outcome_text(result.outcome),
                                       result.detail));
      } else {
        emit(out, last_line + "\n");
      }
      const ExitStatus status = status_of(result.outcome);
      if (status > worst) worst = status;
    }
  }
  return worst;
}

std::string settings_text(const DeviceSettings& read) {
  return "mode " + std::to_string(read.mode) + ", " + std::to_string(read.threshold_entries) +
         (read.threshold_entries == 1 ? " threshold entry" : " threshold entries");
}

// The time-out of a round's first read, as a person reads it: "10 s", "270 ms".
std::string timeout_text(const Options& o) {
  std::optional<SerialFraming> serial;
  if (o.line != LineKind::kTcp) serial = o.framing;
  const TimeoutPolicy policy{o.timeout_ms, serial};
  const int ms =
      policy.ms_for(Request::read(pk36::kMainBlock.first_register, pk36::kMainBlock.count));
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::unique_ptr<RoundReport> make_report(const Options& o, const OutputChannel& channel,
                                         const Transport& line,
                                         const std::vector<DeviceHost*>& hosts,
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

// with_settings: false when the table's last frame on the terminal shows them.
void print_summary(const std::vector<DeviceHost*>& hosts, const DeviceSettings& read,
                   bool with_settings, std::vector<double> response_ms) {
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
  if (with_settings) std::fprintf(stderr, "settings: %s\n", settings_text(read).c_str());
  std::fprintf(stderr,
               "summary slaves=%zu rounds=%ld completed=%ld failed=%ld sendsp=%ld history=%ld "
               "errors=%ld reconnects=%ld interrupted=%ld\n",
               hosts.size(), total.rounds, total.completed, total.failed, total.sendsp,
               total.history, total.errors, total.reconnects, total.interrupted);
  if (response_ms.empty()) return;
  std::sort(response_ms.begin(), response_ms.end());
  const std::size_t n = response_ms.size();
  const double median =
      n % 2 == 1 ? response_ms[n / 2] : (response_ms[n / 2 - 1] + response_ms[n / 2]) / 2;
  std::fprintf(stderr, "response times: min %.2f ms, median %.2f ms, max %.2f ms (%zu %s)\n",
               response_ms.front(), median, response_ms.back(), n, n == 1 ? "answer" : "answers");
}

// Which rounds the stop cut short: they are neither completed nor failed.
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

bool every_slave_completed_a_round(const std::vector<DeviceHost*>& hosts) {
  for (const DeviceHost* host : hosts) {
    if (host->counters().completed == 0) return false;
  }
  return true;
}

void warn_about_freshness(const Options& o) {
  if (o.interval_s >= 1.0 || (o.rounds && *o.rounds <= 1) || o.output == OutputMode::kQuiet) return;
  std::fprintf(stderr,
               "pk36-poll: warning: --interval below 1 s: the device rebuilds its snapshot only "
               "when a round ends in a new second, so some rounds repeat the values before\n");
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

// The recorded rounds, each handed to a device of its own; a bad line is
// reported and skipped. Returns whether every line was a record the device
// took.
bool replay_rounds(const simhost::PluginLibrary& plugin, const Options& o,
                   const Json::Value& settings, const Recording& recording,
                   const std::vector<DeviceHost*>& hosts, RoundReport& report) {
  const std::string name = o.replay_path == "-" ? "(standard input)" : shown_text(o.replay_path);
  bool all_good = true;
  std::vector<MeterState> known(hosts.size());  // of each slave, from its last record
  for (const RecordedRound& round : recording.rounds) {
    if (stop_signals::requested()) break;
    if (!round.error.empty()) {
      std::fprintf(stderr, "pk36-poll: %s:%d: %s\n", name.c_str(), round.line, round.error.c_str());
      all_good = false;
      continue;
    }
    const auto index = static_cast<std::size_t>(
        std::find_if(hosts.begin(), hosts.end(),
                     [&](const DeviceHost* h) { return h->slave() == round.slave; }) -
        hosts.begin());
    DeviceHost* host = hosts.at(index);
    host->replace_device(plugin.create_device());
    host->configure(data_id_of(o, index), settings);
    const std::string recorded = record_time_text(round.bytes);
    if (host->load_record(round.bytes)) {
      Round done;
      done.slave = host->slave();
      done.completed = true;
      done.snapshot = read_snapshot(*host);
      done.recorded = recorded;
      done.recorded_stamp = record_stamp_text(round.bytes);
      done.record = host->last_record();
      done.counters = host->counters();
      settle(done, known[index], report.detail());
      known[index] = done.after;
      report.round_completed(done);
    } else {
      std::fprintf(stderr, "pk36-poll: %s:%d: %s\n", name.c_str(), round.line,
                   host->last_error().c_str());
      report.record_refused(host->slave(), host->counters());
      all_good = false;
    }
    relay_plugin_lines(host->slave());
    report.sweep_done();
  }
  if (stop_signals::requested()) return all_good;
  // What the recording held beyond its limits, after the lines named.
  for (const std::string& note : left_out_notes(recording)) {
    std::fprintf(stderr, "pk36-poll: %s: %s\n", name.c_str(), note.c_str());
    all_good = false;
  }
  return all_good;
}

// Every exchange feeds the response times of --summary and --trace.
struct ExchangeWatch {
  std::vector<double> response_ms;  // of the exchanges the meter answered
  // Of the exchanges that failed, by kind, and the reads sent again.
  std::array<long, simhost::kReplyKinds> failed_by_kind{};
  long retries = 0;
  // Late replies are named on standard error (not on the table's terminal).
  bool say_late = true;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, close_output};
  std::unique_ptr<Trace> trace;
};

void count_exchange(ExchangeWatch& watch, const Reply& reply, double ms) {
  if (reply.ok || reply.exception != 0) watch.response_ms.push_back(ms);
  if (!reply.ok && reply.exception == 0 && !reply.interrupted)
    ++watch.failed_by_kind[static_cast<std::size_t>(reply.kind)];
  watch.retries += reply.retries;
}

// "failed exchanges: 3 silent, 1 late; reads sent again: 2"; empty when
// there is nothing to say.
std::string failures_text(const ExchangeWatch& watch) {
  std::string kinds;
  for (int k = 0; k < simhost::kReplyKinds; ++k) {
    const long n = watch.failed_by_kind[static_cast<std::size_t>(k)];
    if (n == 0) continue;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(n) + " " +
             simhost::reply_kind_name(static_cast<simhost::ReplyKind>(k));
  }
  if (kinds.empty() && watch.retries == 0) return "";
  return "failed exchanges: " + (kinds.empty() ? std::string("none") : kinds) +
         "; reads sent again: " + std::to_string(watch.retries) + "\n";
}

// Opened as a file named by a root tool must be (base/append_file.h).
std::FILE* open_trace_file(const std::string& path) {
  const std::string what = "trace file";
  UniqueFd fd = open_append_file(what, path);
  std::FILE* file = fdopen(fd.get(), "a");
  if (file == nullptr) throw CannotOpenFile(what, path, errno, Unsafe::kNone);
  fd.release();
  name_output(file, what + " " + path);
  return file;
}

// --trace: the line's exchanges, with the bytes its port saw when it keeps them.
void trace_line(const Line& line, ExchangeWatch& watch) {
  watch.trace = std::make_unique<Trace>(watch.file ? watch.file.get() : stderr, line.serial(),
                                        line.last_capture(), line.last_verdict());
}

void watch_exchanges(const Options& o, Line& line, const std::vector<DeviceHost*>& hosts,
                     ExchangeWatch& watch) {
  if (o.trace && !o.trace_path.empty()) watch.file.reset(open_trace_file(o.trace_path));
  if (o.trace) trace_line(line, watch);
  line.set_retry_observer(
      [&watch](int slave, const Request& request, const Reply& reply, double ms) {
        count_exchange(watch, reply, ms);
        if (watch.trace) watch.trace->exchange(slave, request, reply, ms);
      });
  for (DeviceHost* host : hosts) {
    host->set_exchange_observer([&watch, &line](const DeviceHost& h, const Request& request,
                                                const Reply& reply, double ms) {
      count_exchange(watch, reply, ms);
      if (watch.trace) watch.trace->exchange(h.slave(), request, reply, ms);
      const std::optional<Line::LateReply> late = line.last_late();
      if (late && watch.say_late)
        std::fprintf(stderr, "pk36-poll: %s\n", late_reply_text(*late, !line.serial()).c_str());
    });
  }
}

// The settings a scan tries: each rate given with each parity given.
std::vector<SerialFraming> scan_settings(const Options& o) {
  if (o.line != LineKind::kRtu) return {o.framing};
  const std::vector<int> rates =
      o.scan_bauds.empty() ? std::vector<int>{o.framing.baud} : o.scan_bauds;
  const std::string parities =
      o.scan_parities.empty() ? std::string(1, o.framing.parity) : o.scan_parities;
  std::vector<SerialFraming> settings;
  for (int rate : rates) {
    for (char parity : parities) {
      SerialFraming framing = o.framing;
      framing.baud = rate;
      framing.parity = parity;
      settings.push_back(framing);
    }
  }
  return settings;
}

std::string setting_text(const SerialFraming& f) {
  return std::to_string(f.baud) + " " + std::to_string(f.data_bits) + f.parity +
         std::to_string(f.stop_bits);
}

void unwatch(Line* line) {
  if (line != nullptr) line->set_watch(nullptr);
}

// --scan: the line alone, no plug-in.
int run_scan(const Options& o) {
  const std::vector<SerialFraming> settings = scan_settings(o);
  stop_signals::install();
  ScanOutput output;
  output.in_place = isatty(STDOUT_FILENO) == 1 && !o.scan_every;
  std::string found_at;
  int found = 0;
  ExchangeWatch watch;
  if (o.trace && !o.trace_path.empty()) watch.file.reset(open_trace_file(o.trace_path));
  for (const SerialFraming& framing : settings) {
    Options one = o;
    one.framing = framing;
    const std::unique_ptr<Line> line = open_line(one);
    if (settings.size() > 1) output.setting = setting_text(framing);
    std::optional<SerialFraming> serial;
    if (o.line == LineKind::kRtu) serial = framing;
    ScanTimeouts timeouts(o.timeout_ms, serial);
    if (o.trace) trace_line(*line, watch);
    const ScanAsk ask = [&](int slave, const Request& request, int first_ms, int whole_ms) {
      ScanAnswer answer;
      const auto started = std::chrono::steady_clock::now();
      answer.reply = line->exchange_within(slave, request, first_ms, whole_ms);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - started;
      if (watch.trace) watch.trace->exchange(slave, request, answer.reply, took.count());
      const Capture* capture = line->last_capture();
      if (capture != nullptr && !capture->received.empty())
        answer.first_byte_ms = capture->received_ms.front();
      if (const Verdict* verdict = line->last_verdict()) {
        if (verdict->finding == Finding::kOtherSlave) answer.other_slave = verdict->other;
        if (verdict->aside == Finding::kOtherSlave) answer.other_slave = verdict->aside_other;
      }
      if (const std::optional<Line::LateReply> late = line->last_late()) {
        answer.late_slave = late->slave;
        if (!late->waiting) answer.late_ms = late->after_ms;
      }
      return answer;
    };
    ScanListen listen;
    if (line->hears_late()) {
      listen = [&line](int within_ms) -> std::optional<LateAnswer> {
        const auto late = line->listen_for_late(within_ms);
        if (!late) return std::nullopt;
        return LateAnswer{late->slave, late->after_ms};
      };
    }
    const ScanResult result =
        scan_line(ask, timeouts, {o.scan_first, o.scan_last}, output, stop_signals::flag(), listen);
    found += result.found();
    if (result.found() > 0) {
      std::vector<int> all = result.answered;
      all.insert(all.end(), result.refused.begin(), result.refused.end());
      std::sort(all.begin(), all.end());
      found_at += "  " + setting_text(framing) + ": slave " + address_list(all) + "\n";
    } else if (!result.unusable.empty()) {
      // Bytes came, but no frame: a device may be there at another setting.
      found_at += "  " + setting_text(framing) + ": no usable answer, but bytes from slave " +
                  address_list(result.unusable) + "\n";
    }
    if (result.stopped) break;
  }
  if (settings.size() > 1) {
    emit(stdout, found_at.empty() ? "no setting answered\n" : "answered at\n" + found_at);
  }
  if (found == 0 && !stop_signals::requested()) {
    emit(stdout,
         scan_hint({o.scan_first, o.scan_last}, o.line == LineKind::kRtu, settings.size() > 1) +
             "\n");
  }
  flush_output(stdout);
  if (stop_signals::requested()) return kExitSignalBase + stop_signals::signal_number();
  return found > 0 ? kExitOk : kExitNoRound;
}

// --read without writes or polling: the line alone, no plug-in.
int run_reads_alone(const Options& o) {
  const std::unique_ptr<Transport> line = open_line(o);
  stop_signals::install();
  bool answered = false;
  try {
    answered = run_reads(*line, o.slaves, o.reads, stdout, stderr, stop_signals::flag());
  } catch (const OutputClosed& e) {
    // A reader that left needs no message, as with other tools.
    if (e.error() != EPIPE && !stop_signals::requested())
      std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    if (!stop_signals::requested()) return kExitCannotRun;
  }
  if (stop_signals::requested()) return kExitSignalBase + stop_signals::signal_number();
  return answered ? kExitOk : kExitNoAnswer;
}

int run(Options o) {
  if (o.scan) return run_scan(o);
  if (o.trace && !o.reads.empty()) {
    std::fprintf(stderr,
                 "pk36-poll: warning: --trace shows the device's exchanges, not those of --read\n");
  }
  if (!o.reads.empty() && o.writes.empty() && !o.rounds && !o.summary) return run_reads_alone(o);
  const bool replay = !o.replay_path.empty();
  Recording recorded;
  if (replay) {
    const std::string name = o.replay_path == "-" ? "(standard input)" : o.replay_path;
    try {
      recorded = parse_recorded_rounds(read_input_file("replay file", o.replay_path));
    } catch (const NotARecording& e) {
      throw std::runtime_error(name + ": " + e.what());
    }
    o.slaves = replayed_slaves(o, recorded.rounds);
  }
  std::vector<std::string> warnings;
  const Json::Value settings = load_settings(o.settings_path, &warnings);
  const OutputChannel channel = separate_plugin_output(o.plugin_log);
  const simhost::PluginLibrary plugin(plugin_file(o.plugin_path));
  const std::unique_ptr<Line> line =
      replay ? std::make_unique<PlainLine>(std::make_unique<NoLine>()) : open_line(o);
  Line& used_line = *line;
  // What the devices print as they go, after the last call; a run that
  // ends well relays them itself, where a failure can still tell.
  struct RelayAtEnd {
    ~RelayAtEnd() {
      try {
        relay_plugin_lines(0);
      } catch (const OutputClosed& e) {
        std::fprintf(stderr, "pk36-poll: %s\n", e.what());
      }
    }
  } relay_at_end;
  DeviceSettings settings_read;
  const std::vector<std::unique_ptr<DeviceHost>> owned =
      make_hosts(plugin, used_line, o, settings, settings_read);
  std::vector<DeviceHost*> hosts;
  for (const auto& host : owned) hosts.push_back(host.get());
  ExchangeWatch watch;
  watch_exchanges(o, used_line, hosts, watch);
  stop_signals::install();
  for (const std::string& w : settings_warnings(settings, settings_read.mode))
    warnings.push_back(w);
  // A warning may name the settings file.
  for (const std::string& w : warnings)
    std::fprintf(stderr, "pk36-poll: warning: %s\n", shown_text(w).c_str());
  if (!replay) warn_about_freshness(o);

  ExitStatus status = kExitOk;
  bool polled = false;
  std::unique_ptr<RoundReport> report;
  std::unique_ptr<Keyboard> keyboard;
  const bool table_on_terminal = o.output == OutputMode::kTable && isatty(channel.fd) == 1;
  // On the table's own terminal a line would break the frame.
  watch.say_late = !(table_on_terminal && same_terminal(channel.fd, STDERR_FILENO));
  bool write_cut = false;  // a stop came during a write
  try {
    std::string last_write;
    const bool stream = o.output == OutputMode::kJson || o.output == OutputMode::kJsonRounds ||
                        o.output == OutputMode::kCsv;
    status = run_writes(hosts, o, stream ? stderr : channel.out, last_write,
                        o.output == OutputMode::kJsonRounds ? channel.out : nullptr, write_cut);
    if (!o.reads.empty() && !stop_signals::requested() &&
        !run_reads(used_line, o.slaves, o.reads, stream ? stderr : channel.out, stderr,
                   stop_signals::flag()) &&
        status < kExitNoAnswer) {
      status = kExitNoAnswer;
    }
    report = make_report(o, channel, used_line, hosts, last_write, settings_read);
    if (replay) {
      if (!replay_rounds(plugin, o, settings, recorded, hosts, *report)) status = kExitNoRound;
    } else {
      PollPlan plan;
      plan.rounds = o.rounds;
      if (!plan.rounds && (!o.writes.empty() || !o.reads.empty())) plan.rounds = 0;
      plan.interval_s = o.interval_s;
      // Keys for the table on a terminal read from one.
      keyboard = std::make_unique<Keyboard>(table_on_terminal ? STDIN_FILENO : -1);
      plan.keys = keyboard.get();
      // Keys act while an exchange waits, too.
      line->set_watch(keyboard.get());
      polled = !plan.rounds || *plan.rounds > 0;
      run_rounds(hosts, plan, *report, stop_signals::flag());
    }
    report.reset();  // puts the terminal back
    unwatch(line.get());
    keyboard.reset();
    relay_plugin_lines(0);
    flush_output(channel.out);
  } catch (const OutputClosed& e) {
    report.reset();
    unwatch(line.get());
    keyboard.reset();
    // A reader that left needs no message, as with other tools; nor does a
    // write that Ctrl-C cut short, or a terminal that went away (SIGHUP).
    const bool stopped = (e.error() == EINTR || e.error() == EIO) && stop_signals::requested();
    if (e.error() != EPIPE && !stopped) std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    if (o.summary) {
      print_summary(hosts, settings_read, !table_on_terminal, watch.response_ms);
      std::fputs(failures_text(watch).c_str(), stderr);
    }
    return stopped ? kExitSignalBase + stop_signals::signal_number() : kExitCannotRun;
  }
  if (stop_signals::requested() && !write_cut) say_how_it_stopped(hosts);
  if (o.summary) {
    print_summary(hosts, settings_read, !table_on_terminal, watch.response_ms);
    std::fputs(failures_text(watch).c_str(), stderr);
  }
  // A run a person stopped ends as a shell expects of a stopped program.
  if (stop_signals::requested()) return kExitSignalBase + stop_signals::signal_number();
  if (status != kExitOk) return status;
  if (polled && !every_slave_completed_a_round(hosts)) return kExitNoRound;
  return kExitOk;
}

// --help and --version go to standard output, which may be closed too.
int print_and_check(void (*print)(std::FILE*)) {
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

struct StandardDescriptors {
  bool in = false, out = false, err = false;  // closed when the tool started
};

// A descriptor from 0 to 2 that is closed would be the next one opened: the
// serial port or the socket would become standard output, and whatever is
// printed, the plug-in's lines too, would go onto the line. Each closed one
// is held by /dev/null, opened for reading only, so that writing to a
// closed output still fails.
StandardDescriptors hold_standard_descriptors() {
  StandardDescriptors closed;
  bool* flags[] = {&closed.in, &closed.out, &closed.err};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // The lowest free descriptor: this one.
    if (open("/dev/null", O_RDONLY) != fd) _exit(kExitCannotRun);
  }
  return closed;
}

// --quiet prints nothing there, unless a write reports its outcome.
bool writes_to_stdout(const Options& o) {
  return o.output != OutputMode::kQuiet || !o.writes.empty() || o.scan;
}

}  // namespace

int main(int argc, char** argv) {
  const StandardDescriptors closed = hold_standard_descriptors();
  // A closed output must show as a failed write, here as in the run, and a
  // peer that closed its socket as a lost line.
  std::signal(SIGPIPE, SIG_IGN);
  // Past ulimit -f a write fails with EFBIG, which names the file, and the
  // run ends as on a full disk: summary said, lock file removed.
  std::signal(SIGXFSZ, SIG_IGN);
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pk36-poll: %s\nTry 'pk36-poll --help'.\n",
                 shown_text(e.what()).c_str());
    return kExitUsage;
  }
  if (options.help) return print_and_check(print_help);
  if (options.version) return print_and_check(print_version);
  if (closed.out && writes_to_stdout(options)) {
    std::fprintf(stderr, "pk36-poll: cannot write to standard output: it is closed\n");
    return kExitCannotRun;
  }
  // Nowhere to say so, but the status tells.
  if (closed.err && options.trace && options.trace_path.empty()) return kExitCannotRun;
  try {
    return run(options);
  } catch (const OutputClosed& e) {
    // A reader that left (--scan | head -1) needs no message.
    if (e.error() != EPIPE) std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    return kExitCannotRun;
  } catch (const std::exception& e) {
    // The message may quote a file's name or content.
    std::fprintf(stderr, "pk36-poll: %s\n", shown_text(e.what()).c_str());
    return kExitCannotRun;
  }
}
