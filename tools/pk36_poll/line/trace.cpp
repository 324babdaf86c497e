/*
 * Builds the text block for one exchange and writes it to the output with a single emit. The block
 * starts with a head line, then shows the frames, then one row per register of a successful read.
 * With a capture, wire_text takes the frames from the bytes the port recorded, and set_aside_text
 * adds what the verdict found around a good or exception reply. Without one, the frames are
 * rebuilt from the request and the reply. Capture and verdict are only borrowed, so both must
 * outlive the trace and describe the exchange being printed.
 */
#include "pk36_poll/line/trace.h"

#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/base/wall_clock.h"
#include "pk36_poll/line/modbus_frame.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/readings/readings.h"
#include "pk36_poll/readings/register_values.h"

#include <algorithm>

namespace pk36poll {

using simhost::DeviceHost;
using simhost::Reply;
using simhost::Request;

namespace {

// A byte's arrival from the request's end on the wire; a pseudo-terminal
// delivers at once, before the time the wire would have taken.
double since_request_end(const Capture& c, std::size_t i) {
  // With a request taking 4.0 ms on the wire, a byte received at 5.5 gives 1.5, and one received
  // at 0.3 gives 0 rather than -3.7.
  return std::max(0.0, c.received_ms[i] - c.request_wire_ms);
}

// The value stands in the low word's row; the high word's row only names what it belongs to.
std::string meaning_text(const RegisterMeaning& m) {
  if (m.feeds == nullptr) return "not read by the device";
  const MeterValue& info = *m.feeds;
  if (m.high_word) return std::string(info.label) + ", high word";
  // A value without a unit leaves a blank at the end ("12 "), which the loop below strips.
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
  // On a real line: when the request went out, not when the exchange ended.
  const bool stamped = capture_ != nullptr && !capture_->sent_clock.empty();
  // retries counts the repeats, so 1 prints as "(attempt 2)" and 0 prints nothing.
  const std::string head =
      (stamped ? capture_->sent_clock : clock_time_ms_text()) + " slave " + std::to_string(slave) +
      printf_text(" function %02d ", function_of(request)) + request.describe() +
      (reply.retries > 0 ? printf_text(" (attempt %d)", reply.retries + 1) : std::string());
  std::string text = head + "\n";
  if (capture_ != nullptr) {
    text += wire_text(reply, elapsed_ms);
  } else {
    text += "  request " + hex_bytes(request_frame(slave, request, crc_)) + "\n";
    // An exception is a failed reply that still came as a frame, so it is shown in hex with its
    // error after it.
    if (reply.ok || reply.exception != 0) {
      text += "  reply   " + hex_bytes(reply_frame(slave, request, reply, crc_)) +
              printf_text(" (after %.2f ms)", elapsed_ms) + (reply.ok ? "" : ": " + reply.error) +
              "\n";
    } else {
      text += "  no reply" + printf_text(" (after %.2f ms): ", elapsed_ms) + reply.error + "\n";
    }
  }
  // Replies to writes get no register rows.
  if (reply.ok && request.kind == Request::Kind::kRead) {
    for (const RegisterMeaning& m : register_meanings({request.address, reply.registers})) {
      text += printf_text("    %5d %6u 0x%04x  ", m.address, static_cast<unsigned>(m.raw),
                          static_cast<unsigned>(m.raw)) +
              meaning_text(m) + "\n";
    }
  }
  // One call for the whole block, so a write cut short can be taken back as a unit; OutputClosed
  // passes to the caller.
  emit(out_, text);
}

// Needs capture_ set; exchange checks that before calling.
std::string Trace::wire_text(const Reply& reply, double elapsed_ms) const {
  const Capture& c = *capture_;
  std::string text;
  if (!c.stale.empty() && c.stale_reply_of != 0) {
    text += "  waiting " + hex_bytes(c.stale) +
            printf_text(" (%zu bytes there before the request: the late reply of %s %d)\n",
                        c.stale.size(), c.tcp ? "unit" : "slave", c.stale_reply_of);
  } else if (!c.stale.empty()) {
    text += "  waiting " + hex_bytes(c.stale) +
            printf_text(" (%zu bytes there before the request: a late reply to an earlier one?)\n",
                        c.stale.size());
  }
  text += c.sent.empty() ? "  request not sent\n" : "  request " + sent_text(c) + "\n";
  const std::string after = printf_text(" (after %.2f ms)", elapsed_ms);
  if (reply.ok || reply.exception != 0) {
    return text + "  reply   " + received_text(c) + after + (reply.ok ? "" : ": " + reply.error) +
           "\n" + set_aside_text();
  }
  // The check also keeps size() - 1 below from wrapping round on an empty capture.
  if (!c.received.empty()) {
    // From the request's end on the wire: what the meter and the line took.
    text += "  received " + received_text(c) +
            printf_text(
                " (%zu bytes, the first %.2f ms after the request's end, the last after "
                "%.2f ms)\n",
                c.received.size(), since_request_end(c, 0),
                since_request_end(c, c.received.size() - 1));
  }
  return text + "  no reply" + after + ": " + reply.error + "\n";
}

std::string Trace::set_aside_text() const {
  if (verdict_ == nullptr) return "";
  const Verdict& v = *verdict_;
  const Capture& c = *capture_;
  std::string text;
  const auto count = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
  };
  // start is the reply's first byte: with start 5 and before 2, the time shown is that of byte 3.
  if (v.before > 0) {
    text += "  set aside " + count(v.before) + " before the reply" +
            (v.aside != Finding::kSilent ? " (a frame of another slave among them)" : "") +
            printf_text(", from %.2f ms after the request's end\n",
                        since_request_end(c, v.start - v.before));
  }
  if (v.after > 0) {
    // Index of the first byte past the reply: start 2 and length 7 give 9, so the gap is between
    // bytes 8 and 9. Byte 9 exists only because after is above 0.
    const std::size_t end = v.start + v.length;
    // Without RTU's silence after the frame: glued to it.
    const bool glued = c.received_ms[end] - c.received_ms[end - 1] < c.gap_ms;
    text += "  then    " + count(v.after) +
            (glued ? " glued to the reply's end" : " after the reply") + "\n";
  }
  return text;
}

}  // namespace pk36poll
