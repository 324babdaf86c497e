#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/sp_modbus.h"
#include "pk36_poll/transport.h"
#include "simhost/host_observer.h"

// The host side of the soak: it queues the exchanges the device asks for,
// carries them out over the line, and checks that each reply handed to the
// device while it waits for the energy block completes exactly one round
// (one SendSP, one SaveDeviceHistory), and that no other reply hands over a
// record.
namespace soak {

struct HostCounts {
  long completed = 0;  // replies that completed a round
  long records = 0;    // SendSP calls
  long history = 0;    // SaveDeviceHistory calls
  long errors = 0;     // failed exchanges (on_error calls)
  long broken = 0;     // replies after which the counts above disagree
};

class SoakHost : public simhost::HostObserver {
 public:
  SoakHost(SPModbus& device, pk36poll::Transport& line, int slave);
  ~SoakHost() override;
  SoakHost(const SoakHost&) = delete;
  SoakHost& operator=(const SoakHost&) = delete;

  // Carries out the queued exchanges in order; after each reply, between()
  // may make the device ask for more. False when an exchange failed (the rest
  // of the queue is then dropped, as the host does).
  bool carry_out(const std::function<void()>& between = nullptr);

  const HostCounts& counts() const { return counts_; }

  int send_sp(KVXVDevice&, int, const unsigned char*, unsigned int, bool) override;
  int save_history(KVXVDevice&, const unsigned char*, unsigned int) override;
  int read_registers(SPModbus&, int address, int count) override;
  int write_register(SPModbus&, int address, int value) override;
  int write_registers(SPModbus&, int address, int count, const unsigned short* values) override;

 private:
  void deliver(const std::vector<uint16_t>& registers);

  SPModbus& device_;
  pk36poll::Transport& line_;
  int slave_;
  std::deque<pk36poll::Request> pending_;
  HostCounts counts_;
};

}  // namespace soak
