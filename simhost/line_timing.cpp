#include "simhost/line_timing.h"

#include <algorithm>
#include <cmath>

namespace simhost {

namespace {
// RTU frames are separated by at least 3.5 byte times of silence.
constexpr double kInterFrameBytes = 3.5;
// Slave address, function code, CRC.
constexpr int kFrameOverhead = 1 + 1 + 2;
}  // namespace

int bits_per_byte(const SerialFraming& framing) {
  return 1 + framing.data_bits + (framing.parity == 'N' ? 0 : 1) + framing.stop_bits;
}

int rtu_request_bytes(const Request& request) {
  switch (request.kind) {
    case Request::Kind::kRead:
    case Request::Kind::kWriteOne:
      return kFrameOverhead + 4;  // address, count or value
    case Request::Kind::kWriteMany:
      return kFrameOverhead + 5 + 2 * request.count;  // address, count, byte count, values
  }
  return kFrameOverhead;
}

int rtu_reply_bytes(const Request& request) {
  switch (request.kind) {
    case Request::Kind::kRead:
      return kFrameOverhead + 1 + 2 * request.count;  // byte count, values
    case Request::Kind::kWriteOne:
    case Request::Kind::kWriteMany:
      return kFrameOverhead + 4;  // the echo
  }
  return kFrameOverhead;
}

int TimeoutPolicy::ms_for(const Request& request) const {
  if (fixed_ms) return *fixed_ms;
  if (serial) return serial_timeout_ms(*serial, request);
  return kTcpTimeoutMs;
}

int serial_timeout_ms(const SerialFraming& framing, const Request& request) {
  const double bytes = rtu_request_bytes(request) + rtu_reply_bytes(request) + 2 * kInterFrameBytes;
  const double wire_ms = bytes * bits_per_byte(framing) * 1000.0 / framing.baud;
  return std::max(kSerialResponseTimeoutMs,
                  static_cast<int>(std::ceil(wire_ms)) + kMeterTurnaroundMs);
}

}  // namespace simhost
