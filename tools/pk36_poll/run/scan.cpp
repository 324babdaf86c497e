#include "pk36_poll/run/scan.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "pk36/register_map.h"
#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/outputs/output_channel.h"

namespace pk36poll {

using simhost::Request;

namespace {
constexpr char kClearLine[] = "\r\033[K";
// A wait that covers slow meters and gateways, to try when nothing answered.
constexpr int kHintTimeoutMs = 1000;
}  // namespace

// Needs serial_ to be set. At 9600 baud and 10 bits a byte, 9 bytes take 9 * 10 * 1000 / 9600 =
// 9.375 ms.
double ScanTimeouts::wire_ms(int bytes) const {
  return bytes * simhost::bits_per_byte(*serial_) * 1000.0 / serial_->baud;
}

int ScanTimeouts::first_byte_ms(const Request& request) const {
  if (fixed_ms_) return *fixed_ms_;
  if (!serial_) {
    if (slowest_ms_ < 0) return kTcpScanTimeoutMs;
    const double ms = kScanTurnaroundFactor * slowest_ms_ + kScanTurnaroundMarginMs;
    return std::clamp(static_cast<int>(std::ceil(ms)), kTcpScanMinMs, kTcpScanTimeoutMs);
  }
  double turnaround = kScanFirstTurnaroundMs;
  if (slowest_ms_ >= 0) {
    turnaround = std::clamp(kScanTurnaroundFactor * slowest_ms_ + kScanTurnaroundMarginMs,
                            static_cast<double>(kScanMinTurnaroundMs),
                            static_cast<double>(kScanMaxTurnaroundMs));
    // The slowest meter seen answers within the wait, whatever it took.
    turnaround = std::max(turnaround, slowest_ms_ + kScanTurnaroundMarginMs);
  }
  // The request on the wire, the meter's turnaround, the first byte back.
  return static_cast<int>(std::ceil(wire_ms(simhost::rtu_request_bytes(request) + 1) + turnaround));
}

// The larger of the two is taken, so the time for the whole reply is not less than the wait for
// its first byte.
int ScanTimeouts::whole_ms(const Request& request) const {
  if (fixed_ms_) return *fixed_ms_;
  if (!serial_) return std::max(first_byte_ms(request), kTcpScanTimeoutMs);
  return std::max(first_byte_ms(request), simhost::serial_timeout_ms(*serial_, request));
}

// A negative time means no measurement and is ignored. The wire time removed here is the one
// first_byte_ms adds back: 29.375 ms at 9.375 ms on the wire leaves a turnaround of 20. The
// maximum means a quick meter does not shorten the wait a slower one needs.
void ScanTimeouts::answered(const Request& request, double first_byte_ms) {
  if (first_byte_ms < 0) return;
  // What the meter took, without the request's and the first byte's time on the wire.
  const double turnaround =
      serial_ ? std::max(0.0, first_byte_ms - wire_ms(simhost::rtu_request_bytes(request) + 1))
              : first_byte_ms;
  slowest_ms_ = std::max(slowest_ms_, turnaround);
}

// Runs of three or more become a range and a pair stays two numbers: 1, 2, 3, 5, 6, 9 gives "1-3,
// 5, 6, 9". Runs are found only between neighbours, so the list should be ascending.
std::string address_list(const std::vector<int>& addresses) {
  std::string text;
  for (std::size_t i = 0; i < addresses.size();) {
    std::size_t j = i;
    while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(addresses[i]);
    if (j > i) text += (j == i + 1 ? ", " : "-") + std::to_string(addresses[j]);
    i = j + 1;
  }
  return text;
}

namespace {

// One scan's state: what each address gave, as its lines go out.
class Scan {
 public:
  Scan(const ScanAsk& ask, const ScanListen& listen, ScanTimeouts& timeouts,
       const ScanOutput& output)
      : ask_(ask), listen_(listen), timeouts_(timeouts), output_(output) {
    at_ = output.setting.empty() ? "" : " at " + output.setting;
  }
  // False: a stop cut the ask short.
  bool address(int slave);
  // The last silent address asked again with the whole time-out.
  bool stragglers();
  void release();
  ScanResult result;

 private:
  void say(const std::string& text) const {
    emit(output_.out, (output_.in_place ? kClearLine : "") + text + "\n");
  }
  std::string head(int slave) const { return "slave " + std::to_string(slave) + at_ + ": "; }
  void record(int slave, const ScanAnswer& answer);
  // slave answered during another's wait: counted as answered, late.
  bool answered_late(int slave, double after_ms);
  void unsilence(int slave, double after_ms);
  void record_late(int slave, double after_ms, const simhost::Reply& reply);
  bool was_silent(int slave) const;
  // The earlier silent address whose reply an answer showed (0: none).
  int late_of(const ScanAnswer& answer, int asked) const;
  // That address counted as answered, late, and asked again.
  bool follow_late(const ScanAnswer& answer, int asked);
  // The silent addresses asked after a late one, asked again.
  bool recheck_after(int late);

  const ScanAsk& ask_;
  const ScanListen& listen_;
  ScanTimeouts& timeouts_;
  const ScanOutput& output_;
  std::string at_;
  const Request request_ = Request::read(pk36::kMainBlock.first_register, 1);
  // The last silent address: its line waits for the next exchange, which
  // may show that its reply came after all, too late.
  std::optional<std::pair<int, std::string>> held_;
  std::vector<int> silent_;  // those whose line went out
};

bool Scan::was_silent(int slave) const {
  return (held_ && held_->first == slave) ||
         std::find(silent_.begin(), silent_.end(), slave) != silent_.end();
}

void Scan::release() {
  if (!held_) return;
  ++result.silent;
  silent_.push_back(held_->first);
  if (!output_.in_place) say(held_->second);
  held_.reset();
}

void Scan::record(int slave, const ScanAnswer& answer) {
  const simhost::Reply& reply = answer.reply;
  std::string text = head(slave);
  if (reply.ok) {
    result.answered.push_back(slave);
    timeouts_.answered(request_, answer.first_byte_ms);
    text += "answered (register " + std::to_string(request_.address) + " = " +
            std::to_string(reply.registers.at(0)) + ")";
  } else if (reply.exception != 0) {
    result.refused.push_back(slave);
    timeouts_.answered(request_, answer.first_byte_ms);
    text += simhost::exception_text(reply.exception) + " (a device is there)";
  } else if (reply.kind == simhost::ReplyKind::kSilent) {
    release();
    held_.emplace(slave, text + "silent (" + reply.error + ")");
    return;
  } else {
    result.unusable.push_back(slave);
    text += "no usable answer (" + reply.error + ")";
  }
  release();
  say(text);
}

void Scan::unsilence(int slave, double after_ms) {
  if (held_ && held_->first == slave) {
    held_.reset();
  } else {
    silent_.erase(std::find(silent_.begin(), silent_.end(), slave));
    --result.silent;
  }
  result.late.push_back({slave, after_ms});
  // Its time sets the pace.
  timeouts_.answered(request_, after_ms);
}

bool Scan::answered_late(int slave, double after_ms) {
  unsilence(slave, after_ms);
  const ScanAnswer again =
      ask_(slave, request_, timeouts_.whole_ms(request_), timeouts_.whole_ms(request_));
  if (again.reply.interrupted || !follow_late(again, slave)) return false;
  record_late(slave, after_ms, again.reply);
  return recheck_after(slave);
}

bool Scan::recheck_after(int late) {
  // Their waits were as short as its: their replies may have come in the
  // same later wait as its own, where only one is seen. Asked again with
  // the wait its answer widened.
  std::vector<int> suspects;
  for (const int s : silent_)
    if (s > late) suspects.push_back(s);
  for (const int s : suspects) {
    const ScanAnswer again =
        ask_(s, request_, timeouts_.first_byte_ms(request_), timeouts_.whole_ms(request_));
    if (again.reply.interrupted) return false;
    if (!again.reply.ok && again.reply.exception == 0) continue;
    unsilence(s, again.first_byte_ms);
    record_late(s, again.first_byte_ms, again.reply);
  }
  return true;
}

void Scan::record_late(int slave, double after_ms, const simhost::Reply& reply) {
  const std::string when =
      after_ms >= 0 ? printf_text("answered late, after %.0f ms", after_ms) : "answered late";
  std::string text = head(slave) + when;
  if (reply.ok) {
    text += " (register " + std::to_string(request_.address) + " = " +
            std::to_string(reply.registers.at(0)) + ")";
    result.answered.push_back(slave);
  } else if (reply.exception != 0) {
    text += ": " + simhost::exception_text(reply.exception) + " (a device is there)";
    result.refused.push_back(slave);
  } else {
    // Its frame came: a device is there, whatever the second ask gave.
    text += " (asked again: " + reply.error + ")";
    result.answered.push_back(slave);
  }
  release();
  say(text);
}

int Scan::late_of(const ScanAnswer& answer, int asked) const {
  const int late = answer.late_slave != 0 ? answer.late_slave : answer.other_slave;
  return late != asked && was_silent(late) ? late : 0;
}

bool Scan::follow_late(const ScanAnswer& answer, int asked) {
  // Each address followed leaves the silent ones: this ends.
  const int late = late_of(answer, asked);
  if (late == 0) return true;
  return answered_late(late, answer.late_slave == late ? answer.late_ms : -1);
}

bool Scan::address(int slave) {
  ScanAnswer answer =
      ask_(slave, request_, timeouts_.first_byte_ms(request_), timeouts_.whole_ms(request_));
  if (answer.reply.interrupted) return false;
  if (late_of(answer, slave) != 0) {
    if (!follow_late(answer, slave)) return false;
    // Its reply may have hidden this one's: asked again.
    if (!answer.reply.ok && answer.reply.exception == 0) {
      answer =
          ask_(slave, request_, timeouts_.first_byte_ms(request_), timeouts_.whole_ms(request_));
      if (answer.reply.interrupted) return false;
    }
  }
  ++result.asked;
  record(slave, answer);
  return true;
}

bool Scan::stragglers() {
  if (!held_) return true;
  const int slave = held_->first;
  if (listen_) {
    const std::optional<LateAnswer> late = listen_(timeouts_.whole_ms(request_));
    return !late || late->slave != slave || answered_late(slave, late->after_ms);
  }
  const ScanAnswer again =
      ask_(slave, request_, timeouts_.whole_ms(request_), timeouts_.whole_ms(request_));
  if (again.reply.interrupted) return false;
  if (again.reply.ok || again.reply.exception != 0) {
    // It answers within the whole time, not within the scan's wait.
    const double after = again.late_slave == slave ? again.late_ms : again.first_byte_ms;
    unsilence(slave, after);
    record_late(slave, after, again.reply);
  }
  return true;
}

std::string late_list(const std::vector<LateAnswer>& late) {
  std::string text;
  for (const LateAnswer& a : late) {
    text += (text.empty() ? "" : ", ") + std::to_string(a.slave);
    if (a.after_ms >= 0) text += printf_text(" after %.0f ms", a.after_ms);
  }
  return text;
}

}  // namespace

std::string scan_hint(const ScanRange& range, bool serial, bool several_settings) {
  const ScanRange whole;
  std::string next;
  if (serial && !several_settings) next += "other serial settings (--baud all --parity all), ";
  if (range.first > whole.first || range.last < whole.last) {
    next += "the whole range (--scan " + std::to_string(whole.first) + "-" +
            std::to_string(whole.last) + "), ";
  }
  next += "a longer wait (--timeout " + std::to_string(kHintTimeoutMs) + ")";
  return "nothing answered: try " + next + "; check the wiring (A/B, ground, termination)";
}

ScanResult scan_line(const ScanAsk& ask, ScanTimeouts& timeouts, const ScanRange& range,
                     const ScanOutput& output, const volatile std::sig_atomic_t* stop,
                     const ScanListen& listen) {
  const std::string at = output.setting.empty() ? "" : " at " + output.setting;
  Scan scan(ask, listen, timeouts, output);
  ScanResult& result = scan.result;
  bool cut = false;
  for (int slave = range.first; slave <= range.last && *stop == 0 && !cut; ++slave) {
    if (output.in_place) {
      emit(output.out, std::string(kClearLine) + "scanning" + at + ": slave " +
                           std::to_string(slave) + " of " + std::to_string(range.first) + "-" +
                           std::to_string(range.last) + ", " + std::to_string(result.found()) +
                           " found");
    }
    cut = !scan.address(slave);
  }
  if (!cut && *stop == 0) scan.stragglers();
  scan.release();
  result.stopped = *stop != 0;
  if (output.in_place) emit(output.out, kClearLine);
  const auto named = [](const std::vector<int>& list) {
    std::vector<int> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    return list.empty() ? std::string() : " (" + address_list(sorted) + ")";
  };
  emit(output.out, "scan " + std::to_string(range.first) + "-" + std::to_string(range.last) + at +
                       (result.stopped ? " (stopped)" : "") + ": " + std::to_string(result.asked) +
                       " asked, " + std::to_string(result.answered.size()) + " answered" +
                       named(result.answered) + ", " + std::to_string(result.refused.size()) +
                       " with an exception" + named(result.refused) + ", " +
                       std::to_string(result.silent) + " silent" +
                       (result.unusable.empty() ? ""
                                                : ", " + std::to_string(result.unusable.size()) +
                                                      " unusable" + named(result.unusable)) +
                       (result.late.empty() ? "" : "; late: " + late_list(result.late)) + "\n");
  return result;
}

}  // namespace pk36poll
