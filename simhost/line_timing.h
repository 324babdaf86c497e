#pragma once

#include <optional>

#include "simhost/transport.h"

// How long an exchange on a serial line may take before the meter counts as
// not answering: the time the request and the expected reply take on the
// wire at the line's baud rate and framing, plus the meter's own turnaround.
namespace simhost {

struct SerialFraming {
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
};

// Bits on the wire per byte: start bit, data bits, parity bit, stop bits.
int bits_per_byte(const SerialFraming& framing);

// Sizes of the RTU frames of an exchange, address and CRC included.
int rtu_request_bytes(const Request& request);
int rtu_reply_bytes(const Request& request);

// A meter takes a while to start its reply; this covers the slow ones and
// the latency of USB serial adapters.
constexpr int kMeterTurnaroundMs = 200;
// Modbus serial-line practice: a master's response time-out of about a
// second at 9600 baud, well past the 100-200 ms most meters take, so that a
// slow one is not taken for a silent one.
constexpr int kSerialResponseTimeoutMs = 1000;

// At least kSerialResponseTimeoutMs; more where the exchange's time on the
// wire and the meter's turnaround need it (a slow baud rate, a long reply).
int serial_timeout_ms(const SerialFraming& framing, const Request& request);

// Over TCP the wire time is negligible; the figure is the gateway's and the
// meter's.
constexpr int kTcpTimeoutMs = 1000;

// The time-out of each exchange on a line: the one given, else a serial
// line's from its framing, else TCP's.
struct TimeoutPolicy {
  std::optional<int> fixed_ms;
  std::optional<SerialFraming> serial;

  int ms_for(const Request& request) const;
};

}  // namespace simhost
