#pragma once

#include <cstdint>
#include <optional>
#include <string>

typedef struct _modbus modbus_t;

// How pk36-poll holds and drives a serial port beyond its framing: the port
// kept to itself (TIOCEXCL and a lock file), and the direction of an RS-485
// transceiver switched either by the kernel's RS-485 mode or by the tool
// raising RTS around each request.
namespace pk36poll {

// Which level RTS has while a request goes out (the other one after it).
enum class RtsWhileSending { kHigh, kLow };

struct SerialPortOptions {
  bool rs485 = false;  // the kernel's RS-485 mode (TIOCSRS485)
  RtsWhileSending rs485_rts = RtsWhileSending::kHigh;
  int rs485_delay_before_ms = 0;  // RTS set, then this long before the first bit
  int rs485_delay_after_ms = 0;   // after the last bit, this long before RTS drops
  bool rts_by_hand = false;       // the tool switches RTS itself
  RtsWhileSending rts_level = RtsWhileSending::kHigh;
  int rts_delay_us = -1;  // before and after each request; <0: one byte's time
  std::string lock_dir = "/var/lock";
};

// Kernel limit of the RS-485 delays, in ms.
constexpr int kMaxRs485DelayMs = 100;
constexpr int kMaxRtsDelayUs = 1000000;

// The port's RS-485 settings as the tool found them, to leave it so.
struct Rs485Settings {
  uint32_t flags = 0;
  uint32_t delay_before_ms = 0;
  uint32_t delay_after_ms = 0;
};

// Applies the options to an open line; throws std::runtime_error with a line
// a person can act on where the port cannot do what is asked. With --rs485,
// returns the settings it changed.
std::optional<Rs485Settings> set_up_serial_port(modbus_t* ctx, const std::string& device,
                                                const SerialPortOptions& options);

// Puts the RS-485 settings back (at the end of a run); failures go unsaid,
// the port is being let go.
void restore_rs485(modbus_t* ctx, const Rs485Settings& settings);

}  // namespace pk36poll
