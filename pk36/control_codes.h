#pragma once

#include <cstdint>

// The control contract with the host, in the host's own names: the codes of
// DeviceIoControl, the two reads of a poll round, and the outcome of a
// register write as the device reports it.
namespace pk36 {

// Codes kept in request_ (the two reads, and the commands that start an
// exchange) or taken by DeviceIoControl; a reply is handled under the code
// stored last.
enum RequestCode : int32_t {
  REQ_MAIN_BLOCK = 11,
  REQ_ENERGY_BLOCK = 12,
  CMD_WRITE_REGISTER = 206,
  CMD_WRITE_REGISTERS = 210,
  CMD_SIGNAL_ID = 310,
  CMD_OPEN_PORT = 320,
  CMD_GET_SNAPSHOT = 801,
  // Not handled by the device: like every code it does not handle, it
  // reports the last write's outcome and is passed on to the host. The
  // bench tool and the soak read the outcome with this one.
  CMD_WRITE_RESULT = 802,
  CMD_GET_SNAPSHOT_REF = 803,
};

// The outcome of the last register write (write_result_), as a code the
// device does not handle reports it.
enum WriteResult : int32_t {
  WRITE_PENDING = -1,  // no write yet, or its reply has not come
  WRITE_CONFIRMED = 1,
  WRITE_NOT_CONFIRMED = 3,  // the meter's reply did not match the write
};

}  // namespace pk36
