#include "pk36_poll/run/scan.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "pk36/register_map.h"
#include "pk36_poll/outputs/output_channel.h"

namespace pk36poll {

using simhost::Request;

namespace {
constexpr char kClearLine[] = "\r\033[K";
}  // namespace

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
                            static_cast<double>(simhost::kMeterTurnaroundMs));
  }
  // The request on the wire, the meter's turnaround, the first byte back.
  return static_cast<int>(std::ceil(wire_ms(simhost::rtu_request_bytes(request) + 1) + turnaround));
}

int ScanTimeouts::whole_ms(const Request& request) const {
  if (fixed_ms_) return *fixed_ms_;
  if (!serial_) return std::max(first_byte_ms(request), kTcpScanTimeoutMs);
  return std::max(first_byte_ms(request), simhost::serial_timeout_ms(*serial_, request));
}

void ScanTimeouts::answered(const Request& request, double first_byte_ms) {
  if (first_byte_ms < 0) return;
  // What the meter took, without the request's and the first byte's time on the wire.
  const double turnaround =
      serial_ ? std::max(0.0, first_byte_ms - wire_ms(simhost::rtu_request_bytes(request) + 1))
              : first_byte_ms;
  slowest_ms_ = std::max(slowest_ms_, turnaround);
}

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

ScanResult scan_line(const ScanAsk& ask, ScanTimeouts& timeouts, const ScanRange& range,
                     const ScanOutput& output, const volatile std::sig_atomic_t* stop) {
  const int address = pk36::kMainBlock.first_register;
  const Request request = Request::read(address, 1);
  const std::string at = output.setting.empty() ? "" : " at " + output.setting;
  ScanResult result;
  const auto say = [&](const std::string& text) {
    emit(output.out, (output.in_place ? kClearLine : "") + text + "\n");
  };
  // The last silent address: its line waits for the next exchange, which
  // may show that its reply came after all, too late.
  std::optional<std::pair<int, std::string>> held;
  const auto release = [&] {
    if (!held) return;
    ++result.silent;
    if (!output.in_place) say(held->second);
    held.reset();
  };
  const auto record = [&](int slave, const ScanAnswer& answer) {
    const simhost::Reply& reply = answer.reply;
    std::string text = "slave " + std::to_string(slave) + at + ": ";
    if (reply.ok) {
      result.answered.push_back(slave);
      timeouts.answered(request, answer.first_byte_ms);
      text += "answered (register " + std::to_string(address) + " = " +
              std::to_string(reply.registers.at(0)) + ")";
    } else if (reply.exception != 0) {
      result.refused.push_back(slave);
      timeouts.answered(request, answer.first_byte_ms);
      text += simhost::exception_text(reply.exception) + " (a device is there)";
    } else if (reply.kind == simhost::ReplyKind::kSilent) {
      release();
      held.emplace(slave, text + "silent (" + reply.error + ")");
      return;
    } else {
      result.unusable.push_back(slave);
      text += "no usable answer (" + reply.error + ")";
    }
    release();
    say(text);
  };
  for (int slave = range.first; slave <= range.last && *stop == 0; ++slave) {
    if (output.in_place) {
      emit(output.out, std::string(kClearLine) + "scanning" + at + ": slave " +
                           std::to_string(slave) + " of " + std::to_string(range.first) + "-" +
                           std::to_string(range.last) + ", " + std::to_string(result.found()) +
                           " found");
    }
    ScanAnswer answer =
        ask(slave, request, timeouts.first_byte_ms(request), timeouts.whole_ms(request));
    if (answer.reply.interrupted) break;
    if (held && answer.other_slave == held->first) {
      // The address before answered during this one's wait: ask it again
      // with the whole reply's time, then this one again.
      const int late = held->first;
      held.reset();
      const ScanAnswer again =
          ask(late, request, timeouts.whole_ms(request), timeouts.whole_ms(request));
      if (again.reply.interrupted) break;
      record(late, again);
      answer = ask(slave, request, timeouts.first_byte_ms(request), timeouts.whole_ms(request));
      if (answer.reply.interrupted) break;
    }
    ++result.asked;
    record(slave, answer);
  }
  release();
  result.stopped = *stop != 0;
  if (output.in_place) emit(output.out, kClearLine);
  const auto named = [](const std::vector<int>& list) {
    return list.empty() ? std::string() : " (" + address_list(list) + ")";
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
                       "\n");
  return result;
}

}  // namespace pk36poll
