#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/pk36.h"
#include "probes/stdout_capture.h"
#include "simhost/built_plugin.h"
#include "simhost/host_observer.h"
#include "support/recording_host.h"
#include "testing/device_internals.h"

using simhost::built_plugin;

// One PK36 made by the loaded plug-in, with a recording host attached and
// standard output captured.
class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() : host(&capture), device(built_plugin().create_device()) {
    simhost::attach(*device, &host);
  }
  ~DeviceTest() override { simhost::attach(*device, nullptr); }

  // The device as its own class, to read its members as the host may.
  PK36& pk36() { return *static_cast<PK36*>(device.get()); }

  std::vector<unsigned char> record_bytes() {
    const auto* p = reinterpret_cast<const unsigned char*>(&DeviceInternals::record(pk36()));
    return std::vector<unsigned char>(p, p + sizeof(PK36_Data_t));
  }

  int reply(const std::vector<uint16_t>& regs) {
    return simhost::deliver_reply(*device, regs.data(), regs.size());
  }

  // A whole round: RefreshStatus, then the two block replies.
  void poll_round(const std::vector<uint16_t>& main_block, const std::vector<uint16_t>& energy) {
    device->RefreshStatus();
    reply(main_block);
    reply(energy);
  }

  int ioctl(int code, const void* in, int in_len, void* out, int out_len, int& written) {
    return device->DeviceIoControl(code, in, in_len, out, out_len, written);
  }

  StdoutCapture capture;
  RecordingHost host;
  std::unique_ptr<SPModbus> device;
};
