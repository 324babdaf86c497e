/*
 * Builds Modbus frames byte by byte from requests and replies: slave, function, data words and,
 * where asked for, the CRC. Both builders take their function code from function_of and call
 * close_frame last, because it sums everything already in the frame. ModbusLine::send builds its
 * requests here, and judge_rtu checks received frames with the same modbus_crc.
 */
#include "pk36_poll/line/modbus_frame.h"

namespace pk36poll {

using simhost::kExceptionFlag;
using simhost::kReadHoldingRegisters;
using simhost::kWriteMultipleRegisters;
using simhost::kWriteSingleRegister;
using simhost::Reply;
using simhost::Request;

namespace {

// High byte first, the order word_at reads back: 0x1234 goes out as 12 34. Bits above the low 16
// are dropped.
void put_word(std::vector<uint8_t>& frame, int value) {
  frame.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  frame.push_back(static_cast<uint8_t>(value & 0xFF));
}

void close_frame(std::vector<uint8_t>& frame, bool crc) {
  if (!crc) return;
  // Summed before either CRC byte is pushed, so the check does not cover itself.
  const uint16_t sum = modbus_crc(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(sum & 0xFF));
  frame.push_back(static_cast<uint8_t>(sum >> 8));
}

}  // namespace

int function_of(const Request& request) {
  switch (request.kind) {
    case Request::Kind::kRead:
      return request.input ? simhost::kReadInputRegisters : kReadHoldingRegisters;
    case Request::Kind::kWriteOne:
      return kWriteSingleRegister;
    case Request::Kind::kWriteMany:
      return kWriteMultipleRegisters;
  }
  return 0;
}

uint16_t modbus_crc(const uint8_t* data, std::size_t size) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    // The CRC runs bit-reflected: each byte enters at the low end and bits leave to the right.
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

std::vector<uint8_t> request_frame(int slave, const Request& request, bool crc) {
  std::vector<uint8_t> frame = {static_cast<uint8_t>(slave),
                                static_cast<uint8_t>(function_of(request))};
  put_word(frame, request.address);
  if (request.kind == Request::Kind::kRead) {
    put_word(frame, request.count);
  } else if (request.kind == Request::Kind::kWriteOne) {
    // at() throws std::out_of_range if a single write carries no value.
    put_word(frame, request.values.at(0));
  } else {
    put_word(frame, request.count);
    // The byte count comes from count but the data from values, so they must agree: count 2 gives
    // 4 and needs two values.
    frame.push_back(static_cast<uint8_t>(2 * request.count));
    for (uint16_t value : request.values) put_word(frame, value);
  }
  close_frame(frame, crc);
  return frame;
}

std::vector<uint8_t> reply_frame(int slave, const Request& request, const Reply& reply, bool crc) {
  const auto function = static_cast<uint8_t>(function_of(request));
  std::vector<uint8_t> frame = {static_cast<uint8_t>(slave)};
  if (!reply.ok && reply.exception != 0) {
    frame.push_back(static_cast<uint8_t>(function | kExceptionFlag));
    frame.push_back(static_cast<uint8_t>(reply.exception));
  } else if (!reply.ok) {
    return {};
  } else if (request.kind == Request::Kind::kRead) {
    frame.push_back(function);
    // Counts the registers the reply holds, not those requested: three give 6.
    frame.push_back(static_cast<uint8_t>(2 * reply.registers.size()));
    for (uint16_t value : reply.registers) put_word(frame, value);
  } else {
    frame.push_back(function);
    put_word(frame, reply.echo_address);
    put_word(frame, reply.echo_value);
  }
  close_frame(frame, crc);
  return frame;
}

}  // namespace pk36poll
