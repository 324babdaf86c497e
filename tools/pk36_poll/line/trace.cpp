#include "pk36_poll/line/trace.h"

#include "pk36_poll/line/modbus_frame.h"

#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/base/wall_clock.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/readings/readings.h"
#include "pk36_poll/readings/register_values.h"

namespace pk36poll {

using simhost::DeviceHost;
using simhost::Reply;
using simhost::Request;

namespace {

std::string meaning_text(const RegisterMeaning& m) {
  if (m.feeds == nullptr) return "not read by the device";
  const MeterValue& info = *m.feeds;
  if (m.high_word) return std::string(info.label) + ", high word";
  std::string value = m.whole
                          ? printf_text("%.*f %s", info.snapshot_decimals, m.snapshot, info.unit)
                          : std::string("(its high word not in this reply)");
  while (!value.empty() && value.back() == ' ') value.pop_back();
  return std::string(info.label) + (m.low_word ? ", low word: " : ": ") + value;
}

}  // namespace

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) text += printf_text(text.empty() ? "%02x" : " %02x", byte);
  return text;
}

void Trace::exchange(const DeviceHost& host, const Request& request, const Reply& reply,
                     double elapsed_ms) {
  exchange(host.slave(), request, reply, elapsed_ms);
}

void Trace::exchange(int slave, const Request& request, const Reply& reply, double elapsed_ms) {
  const std::string head =
      clock_time_ms_text() + " slave " + std::to_string(slave) +
      printf_text(" function %02d ", function_of(request)) + request.describe() +
      (reply.retries > 0 ? printf_text(" (attempt %d)", reply.retries + 1) : std::string());
  std::string text = head + "\n";
  if (capture_ != nullptr) {
    text += wire_text(reply, elapsed_ms);
  } else {
    text += "  request " + hex_bytes(request_frame(slave, request, crc_)) + "\n";
    if (reply.ok || reply.exception != 0) {
      text += "  reply   " + hex_bytes(reply_frame(slave, request, reply, crc_)) +
              printf_text(" (after %.2f ms)", elapsed_ms) + (reply.ok ? "" : ": " + reply.error) +
              "\n";
    } else {
      text += "  no reply" + printf_text(" (after %.2f ms): ", elapsed_ms) + reply.error + "\n";
    }
  }
  if (reply.ok && request.kind == Request::Kind::kRead) {
    for (const RegisterMeaning& m : register_meanings({request.address, reply.registers})) {
      text += printf_text("    %5d %6u 0x%04x  ", m.address, static_cast<unsigned>(m.raw),
                          static_cast<unsigned>(m.raw)) +
              meaning_text(m) + "\n";
    }
  }
  emit(out_, text);
}

std::string Trace::wire_text(const Reply& reply, double elapsed_ms) const {
  const Capture& c = *capture_;
  std::string text;
  if (!c.stale.empty()) {
    text += "  waiting " + hex_bytes(c.stale) +
            printf_text(" (%zu bytes there before the request: a late reply to an earlier one?)\n",
                        c.stale.size());
  }
  text += c.sent.empty() ? "  request not sent\n" : "  request " + sent_text(c) + "\n";
  const std::string after = printf_text(" (after %.2f ms)", elapsed_ms);
  if (reply.ok || reply.exception != 0) {
    return text + "  reply   " + received_text(c) + after + (reply.ok ? "" : ": " + reply.error) +
           "\n";
  }
  if (!c.received.empty()) {
    text += "  received " + received_text(c) +
            printf_text(" (%zu bytes, the first after %.2f ms, the last after %.2f ms)\n",
                        c.received.size(), c.received_ms.front(), c.received_ms.back());
  }
  return text + "  no reply" + after + ": " + reply.error + "\n";
}

}  // namespace pk36poll
