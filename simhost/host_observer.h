#pragma once

#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/enum_parity.h"
#include "host/kvx_controller.h"
#include "host/rule_value.h"
#include "host/sp_modbus.h"

// The stand-in host forwards every host operation a device makes to the
// observer attached to that device. Defaults do nothing and return 0/false,
// so an observer overrides only what it wants to see or steer.
namespace simhost {

class HostObserver {
 public:
  virtual ~HostObserver() = default;

  // KVXVDevice
  virtual int init_v(KVXVDevice&, KVXVDevice*, unsigned int, const Json::Value&) { return 0; }
  virtual bool is_support_device(const KVXVDevice&, const std::string&) { return false; }
  virtual int send_sp(KVXVDevice&, int, const unsigned char*, unsigned int, bool) { return 0; }
  virtual int send_delay_data(KVXVDevice&, int) { return 0; }
  virtual int send_do_data(KVXVDevice&, int, char) { return 0; }
  virtual int read_di(KVXVDevice&, int) { return 0; }
  virtual double read_ai(KVXVDevice&, int) { return 0.0; }
  virtual double get_sp_value(KVXVDevice&, unsigned int, const std::string&) { return 0.0; }
  // The host's own I/O-control entry, the device's fallback.
  virtual int device_io_control(KVXVDevice&, int, const void*, int, void*, int, int&) { return 0; }
  virtual bool batch_check(KVXVDevice&, const std::vector<rule_value>&) { return false; }
  virtual int save_history(KVXVDevice&, const unsigned char*, unsigned int) { return 0; }

  // KVXSPDevice
  virtual void reset(KVXSPDevice&) {}
  virtual int init(KVXSPDevice&, std::weak_ptr<KVXController>, unsigned int, const Json::Value&) {
    return 0;
  }
  virtual int refresh_status(KVXSPDevice&) { return 0; }
  virtual bool is_processing(KVXSPDevice&) { return false; }
  virtual bool is_stalled(KVXSPDevice&) { return false; }
  virtual int send_data(KVXSPDevice&, const unsigned char*, unsigned int) { return 0; }
  virtual int send_parity_data(KVXSPDevice&, const unsigned char*, unsigned int, EnumParity) {
    return 0;
  }
  virtual int open_port(KVXSPDevice&) { return 0; }
  virtual int close_port(KVXSPDevice&) { return 0; }

  // SPModbus
  virtual int init_setting(SPModbus&, const Json::Value&) { return 0; }
  virtual int process(SPModbus&, unsigned char*, unsigned int) { return 0; }
  virtual int read_registers(SPModbus&, int, int) { return 0; }
  virtual int write_register(SPModbus&, int, int) { return 0; }
  // values may point into an unaligned caller buffer: read them with memcpy.
  virtual int write_registers(SPModbus&, int, int, const unsigned short*) { return 0; }
};

// Attaches an observer to a device (nullptr detaches; so does the device's
// destruction). The observer must outlive the attachment.
void attach(KVXVDevice& device, HostObserver* observer);

// The device's observer, or a shared do-nothing observer when none is attached.
HostObserver& observer_of(const KVXVDevice& device);

// Hands the device a decoded meter reply: the registers go to rx_regs_ (at
// most 125), then the device's process_payload runs. Returns its result.
int deliver_reply(SPModbus& device, const uint16_t* regs, std::size_t count);

}  // namespace simhost
