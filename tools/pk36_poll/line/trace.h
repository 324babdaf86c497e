#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simhost/device_host.h"

// --trace: every exchange as a person debugging a line wants it: when, with
// which slave and function, the request and the reply as frames in hex, the
// response time, and each register read with what it becomes.
namespace pk36poll {

// Modbus RTU's CRC-16 (polynomial 0xA001, from 0xFFFF), sent low byte first.
uint16_t modbus_crc(const uint8_t* data, std::size_t size);

// The frames as they go on a serial line: slave address, PDU, CRC. Over
// TCP (crc false) the slave (unit id) and the PDU, without the MBAP header.
std::vector<uint8_t> request_frame(int slave, const simhost::Request& request, bool crc);
// Empty when there was no reply.
std::vector<uint8_t> reply_frame(int slave, const simhost::Request& request,
                                 const simhost::Reply& reply, bool crc);

std::string hex_bytes(const std::vector<uint8_t>& bytes);

class Trace {
 public:
  Trace(std::FILE* out, bool crc) : out_(out), crc_(crc) {}
  void exchange(const simhost::DeviceHost& host, const simhost::Request& request,
                const simhost::Reply& reply, double elapsed_ms);

 private:
  std::FILE* out_;
  bool crc_;
};

}  // namespace pk36poll
