#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simhost/device_host.h"

// The I/O-control requests the tool makes of a device, as a host makes them.
namespace pk36poll {

// The text of code 801, the device's JSON snapshot, with its line feed.
std::string read_snapshot(simhost::DeviceHost& host);

// Outcome of the last register write as the device reports it through a
// code it does not handle: -1 none known, 1 confirmed, 3 not confirmed.
int32_t read_write_outcome(simhost::DeviceHost& host);

struct WriteRequest {
  int address = 0;
  std::vector<uint16_t> values;
  bool multiple = false;  // code 210 (several registers) rather than 206
  std::string text;       // as given: "70=2300" or "40=1,2,3"
};

// kRefused: the meter answered with a Modbus exception.
enum class WriteOutcome { kConfirmed, kNotConfirmed, kRefused, kNoAnswer };

struct WriteResult {
  WriteOutcome outcome = WriteOutcome::kNoAnswer;
  std::string detail;  // the exception, or why there was no answer
};

// Runs code 206 or 210, carries out the write, reads the outcome back.
WriteResult run_write(simhost::DeviceHost& host, const WriteRequest& write);

const char* outcome_text(WriteOutcome outcome);

}  // namespace pk36poll
