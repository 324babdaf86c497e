// --scan: the line alone, no plug-in, at each serial setting asked for.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/run/run_line.h"
#include "pk36_poll/run/run_session.h"

namespace pk36poll {

using simhost::Request;
using simhost::SerialFraming;

namespace {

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

// One address asked, traced, with what the line saw of its bytes.
ScanAnswer ask(Line& line, ExchangeWatch& watch, int slave, const Request& request, int first_ms,
               int whole_ms) {
  ScanAnswer answer;
  const auto started = std::chrono::steady_clock::now();
  answer.reply = line.exchange_within(slave, request, first_ms, whole_ms);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  if (watch.trace) watch.trace->exchange(slave, request, answer.reply, took.count());
  const Capture* capture = line.last_capture();
  if (capture != nullptr && !capture->received.empty())
    answer.first_byte_ms = capture->received_ms.front();
  if (const Verdict* verdict = line.last_verdict()) {
    if (verdict->finding == Finding::kOtherSlave) answer.other_slave = verdict->other;
    if (verdict->aside == Finding::kOtherSlave) answer.other_slave = verdict->aside_other;
  }
  if (const std::optional<Line::LateReply> late = line.last_late()) {
    answer.late_slave = late->slave;
    if (!late->waiting) answer.late_ms = late->after_ms;
  }
  return answer;
}

// The line of "answered at" for one setting; empty when nothing came.
std::string found_text(const SerialFraming& framing, const ScanResult& result) {
  if (result.found() > 0) {
    std::vector<int> all = result.answered;
    all.insert(all.end(), result.refused.begin(), result.refused.end());
    std::sort(all.begin(), all.end());
    return "  " + setting_text(framing) + ": slave " + address_list(all) + "\n";
  }
  if (result.unusable.empty()) return "";
  // Bytes came, but no frame: a device may be there at another setting.
  return "  " + setting_text(framing) + ": no usable answer, but bytes from slave " +
         address_list(result.unusable) + "\n";
}

}  // namespace

RunSession::Ending RunSession::scan() {
  const std::vector<SerialFraming> settings = scan_settings(o_);
  stop_signals::install();
  ScanOutput output;
  output.in_place = isatty(STDOUT_FILENO) == 1 && !o_.scan_every;
  std::string found_at;
  int found = 0;
  open_trace_file(o_, watch_);
  for (const SerialFraming& framing : settings) {
    if (settings.size() > 1) output.setting = setting_text(framing);
    const ScanResult result = scan_setting(framing, output);
    found += result.found();
    found_at += found_text(framing, result);
    if (result.stopped) break;
  }
  if (settings.size() > 1) {
    emit(stdout, found_at.empty() ? "no setting answered\n" : "answered at\n" + found_at);
  }
  if (found == 0 && !stop_signals::requested()) {
    emit(stdout,
         scan_hint({o_.scan_first, o_.scan_last}, o_.line == LineKind::kRtu, settings.size() > 1) +
             "\n");
  }
  flush_output(stdout);
  Ending ending;
  ending.status = found > 0 ? kExitOk : kExitNoRound;
  return ending;
}

// The range asked at one setting, on a line of its own, closed afterwards.
ScanResult RunSession::scan_setting(const SerialFraming& framing, const ScanOutput& output) {
  Options one = o_;
  one.framing = framing;
  const std::unique_ptr<Line> line = open_line(one);
  std::optional<SerialFraming> serial;
  if (o_.line == LineKind::kRtu) serial = framing;
  ScanTimeouts timeouts(o_.timeout_ms, serial);
  if (o_.trace) trace_line(*line, watch_);
  const ScanAsk asked = [&](int slave, const Request& request, int first_ms, int whole_ms) {
    return ask(*line, watch_, slave, request, first_ms, whole_ms);
  };
  ScanListen listen;
  if (line->hears_late()) {
    listen = [&line](int within_ms) -> std::optional<LateAnswer> {
      const auto late = line->listen_for_late(within_ms);
      if (!late) return std::nullopt;
      return LateAnswer{late->slave, late->after_ms};
    };
  }
  const ScanResult result = scan_line(asked, timeouts, {o_.scan_first, o_.scan_last}, output,
                                      stop_signals::flag(), listen);
  watch_.trace.reset();  // its line closes
  return result;
}

}  // namespace pk36poll
