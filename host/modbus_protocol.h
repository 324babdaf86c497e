#pragma once

// What Modbus itself fixes, whichever host frames the exchanges: the function
// codes of the exchanges a device asks for, the most registers one request
// may carry, and the exception codes a slave answers with. Plain values,
// declaring nothing the host defines.
namespace modbus {

// Function codes.
constexpr int kReadHoldingRegisters = 3;
constexpr int kReadInputRegisters = 4;
constexpr int kWriteSingleRegister = 6;
constexpr int kWriteMultipleRegisters = 16;
// Set in the function code of a reply that is an exception.
constexpr int kExceptionFlag = 0x80;

// The most registers one read returns (a 250-byte reply's data) and one
// write of several registers carries (a 246-byte request's data).
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;

// Exception codes.
constexpr int kIllegalFunction = 1;
constexpr int kIllegalDataAddress = 2;
constexpr int kIllegalDataValue = 3;

}  // namespace modbus
