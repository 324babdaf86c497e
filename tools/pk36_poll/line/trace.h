#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pk36_poll/line/line_capture.h"
#include "pk36_poll/line/modbus_frame.h"
#include "simhost/device_host.h"

// --trace: every exchange as a person debugging a line wants it: when, with
// which slave and function, the request and the reply as frames in hex, the
// response time, and each register read with what it becomes. On a real
// line the bytes are the ones the port saw, whatever they were, with the
// gaps between them that tell something and, when the exchange failed, what
// they are.
namespace pk36poll {

std::string hex_bytes(const std::vector<uint8_t>& bytes);

class Trace {
 public:
  // capture: the line's record of its last exchange (nullptr: the frames
  // are rebuilt from the request and the reply, as on the simulated line).
  // verdict: what the line found the capture's bytes to be.
  Trace(std::FILE* out, bool crc, const Capture* capture = nullptr,
        const Verdict* verdict = nullptr)
      : out_(out), crc_(crc), capture_(capture), verdict_(verdict) {}
  void exchange(const simhost::DeviceHost& host, const simhost::Request& request,
                const simhost::Reply& reply, double elapsed_ms);
  // An exchange without a device: a scan's.
  void exchange(int slave, const simhost::Request& request, const simhost::Reply& reply,
                double elapsed_ms);

 private:
  std::string wire_text(const simhost::Reply& reply, double elapsed_ms) const;
  // The bytes set aside around a reply: noise, other frames, bytes after it.
  std::string set_aside_text() const;

  std::FILE* out_;
  bool crc_;
  const Capture* capture_;
  const Verdict* verdict_;
};

}  // namespace pk36poll
