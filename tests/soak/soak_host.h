#pragma once

#include <memory>
#include <vector>

#include "host/sp_modbus.h"
#include "simhost/device_host.h"
#include "simhost/transport.h"

// The host side of the soak: the stand-in host's DeviceHost (it queues the exchanges
// the device asks for and carries them out over the line), checking besides
// that each reply handed to the device while it waits for the energy block
// completes exactly one round (one SendSP, one SaveDeviceHistory), and that
// no other reply hands over a record.
namespace soak {

struct RoundChecks {
  long completed = 0;  // replies that completed a round
  long broken = 0;     // replies after which the counts disagree with that
};

class SoakHost : public simhost::DeviceHost {
 public:
  SoakHost(std::unique_ptr<SPModbus> device, simhost::Transport& line, int slave)
      : simhost::DeviceHost(std::move(device), line, slave) {}

  const RoundChecks& checks() const { return checks_; }

 protected:
  void deliver(const std::vector<uint16_t>& registers) override;

 private:
  RoundChecks checks_;
};

}  // namespace soak
