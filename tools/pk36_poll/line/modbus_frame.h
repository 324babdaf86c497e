#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simhost/transport.h"

// Modbus frames as the line carries them: built from a request or a reply,
// with RTU's check. What came back is judged in line_capture.h.
namespace pk36poll {

// The function code a request goes out with (3, 6 or 16).
int function_of(const simhost::Request& request);

// Modbus RTU's CRC-16 (polynomial 0xA001, from 0xFFFF), sent low byte first.
uint16_t modbus_crc(const uint8_t* data, std::size_t size);

// The frames as they go on a serial line: slave address, PDU, CRC. Over
// TCP (crc false) the slave (unit id) and the PDU, without the MBAP header.
std::vector<uint8_t> request_frame(int slave, const simhost::Request& request, bool crc);
// Empty when there was no reply.
std::vector<uint8_t> reply_frame(int slave, const simhost::Request& request,
                                 const simhost::Reply& reply, bool crc);

}  // namespace pk36poll
