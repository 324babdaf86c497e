#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/modbus_protocol.h"

// The Modbus exchanges a device asks its host for, and what a meter answers.
namespace simhost {

struct Request {
  enum class Kind { kRead, kWriteOne, kWriteMany };

  static Request read(int address, int count);
  // Function 04 rather than 03: the meter's input registers.
  static Request read_input(int address, int count);
  static Request write_one(int address, uint16_t value);
  static Request write_many(int address, std::vector<uint16_t> values);

  // For the error line: "read of 23 registers from 70", "write of 2 registers at 40".
  std::string describe() const;

  Kind kind = Kind::kRead;
  int address = 0;
  int count = 0;                 // registers read or written
  bool input = false;            // a read of input registers (function 04)
  std::vector<uint16_t> values;  // the values of a write
};

// What became of an exchange, as a scan and a summary count it: the reply,
// or the kind of fault its bytes showed.
enum class ReplyKind {
  kOk,
  kException,  // the meter refused, with a Modbus exception
  kSilent,     // nothing came within the time-out
  kLate,       // the reply came, after the time-out
  kNoise,      // bytes that fit no frame
  kBadFrame,   // the slave's frame, not fit to use: a bad CRC, or no answer to the request
  kCutShort,   // the start of a frame, and no more
  kEcho,       // the request came back, and no reply after it
  kCollision,  // another slave's frame: two with one address, or another master
  kLineFault,  // the line failed (lost, never quiet), or a stop cut the exchange short
};
inline constexpr int kReplyKinds = static_cast<int>(ReplyKind::kLineFault) + 1;
// "silent", "bad frame", ...
const char* reply_kind_name(ReplyKind kind);

// A meter's answer as it gave it: the registers of a read, or the echo of a
// write (function 6 echoes the address and the value, function 16 the
// address and the number of registers).
struct Reply {
  static Reply failure(std::string why, ReplyKind kind = ReplyKind::kLineFault);
  // The meter answered with a Modbus exception.
  static Reply refused(int exception);
  // A stop signal cut the exchange short.
  static Reply cut_short();
  static Reply registers_read(std::vector<uint16_t> registers);
  static Reply write_echo(uint16_t address, uint16_t value_or_count);

  bool ok = false;
  ReplyKind kind = ReplyKind::kLineFault;
  std::vector<uint16_t> registers;
  uint16_t echo_address = 0;
  uint16_t echo_value = 0;
  std::string error;  // why there is no answer, when !ok
  int exception = 0;  // the meter's exception code, when it refused
  bool interrupted = false;
  // The line had dropped and was reopened for this exchange.
  bool reconnected = false;
  // ... and the request, lost with the old connection, went out again.
  bool resent = false;
  // Times a failed read went out again before this outcome.
  int retries = 0;
};

// A Modbus line with one or more meters on it. Each exchange is complete
// (answered or failed) when exchange() returns.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Reply exchange(int slave, const Request& request) = 0;
  // What the status line calls the line: "simulated meter", "TCP 10.0.0.5:502".
  virtual std::string name() const = 0;
  // Whether frames on it carry RTU's CRC (a serial line, or the simulated one).
  virtual bool serial() const { return true; }
};

// "exception 2 (illegal data address)".
std::string exception_text(int code);

// Modbus's own function and exception codes, under the names the stand-in
// host's users know them by.
using modbus::kExceptionFlag;
using modbus::kIllegalDataAddress;
using modbus::kIllegalDataValue;
using modbus::kIllegalFunction;
using modbus::kReadHoldingRegisters;
using modbus::kReadInputRegisters;
using modbus::kWriteMultipleRegisters;
using modbus::kWriteSingleRegister;

}  // namespace simhost
