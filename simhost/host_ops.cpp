// Bodies of the host operations that the plug-in resolves from the host
// process. Each forwards to the device's observer.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "host/kvx_sp_device.h"
#include "host/kvx_vdevice.h"
#include "host/sp_modbus.h"
#include "simhost/host_observer.h"

namespace simhost {

namespace {

// Each device's observer, keyed by the device's address: the device object
// holds only what the host's declarations give it. Devices are attached
// before their threads start, but every host operation looks its observer up
// from whichever thread calls it, so the table is read under the lock.
std::mutex table_mutex;
// Holds plain pointers and owns neither side. A device without an observer has no entry: attach
// erases on null, so a stored pointer is never null.
std::unordered_map<const KVXVDevice*, HostObserver*> table;

}  // namespace

// Attaching again replaces the earlier observer. Erasing an absent key does nothing, so the
// destructor can detach a device that was never attached.
void attach(KVXVDevice& device, HostObserver* observer) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (observer != nullptr) {
    table[&device] = observer;
  } else {
    table.erase(&device);
  }
}

// The lock covers only the lookup and is released before the caller uses the reference. An
// observer can therefore call host operations itself, which come back here, without deadlocking on
// the non-recursive mutex. It also means that detaching does not wait for a call already under
// way, so the observer has to stay alive until such calls return.
HostObserver& observer_of(const KVXVDevice& device) {
  static HostObserver idle;
  std::lock_guard<std::mutex> lock(table_mutex);
  const auto it = table.find(&device);
  return it != table.end() ? *it->second : idle;
}

// Registers beyond the limit are dropped: of 130 given, 125 are copied. The length passed on
// counts registers, not bytes, and rx_regs_ past it keeps what it held before, so the device has
// to go by the length.
int deliver_reply(SPModbus& device, const uint16_t* regs, std::size_t count) {
  const std::size_t n = std::min<std::size_t>(count, SPModbus::kMaxReadRegisters);
  // An empty reply may come with a null pointer, which memcpy must not be given even for zero
  // bytes. process_payload still runs, with length 0.
  if (n > 0) std::memcpy(device.rx_regs_, regs, n * sizeof(uint16_t));
  return device.process_payload(0, static_cast<unsigned int>(n));
}

}  // namespace simhost

using simhost::observer_of;

// KVXVDevice
KVXVDevice::KVXVDevice() {}
// A later device at the same address must not inherit this one's observer.
KVXVDevice::~KVXVDevice() { simhost::attach(*this, nullptr); }

int KVXVDevice::InitV(KVXVDevice* parent, unsigned int index, const Json::Value& setting) {
  return observer_of(*this).init_v(*this, parent, index, setting);
}
bool KVXVDevice::IsSupportDevice(const std::string& type) const {
  return observer_of(*this).is_support_device(*this, type);
}
int KVXVDevice::SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag) {
  return observer_of(*this).send_sp(*this, data_id, data, len, flag);
}
int KVXVDevice::SendDelayData(int delay) {
  return observer_of(*this).send_delay_data(*this, delay);
}
int KVXVDevice::SendDoData(int channel, char value) {
  return observer_of(*this).send_do_data(*this, channel, value);
}
int KVXVDevice::ReadDi(int channel) { return observer_of(*this).read_di(*this, channel); }
double KVXVDevice::ReadAi(int channel) { return observer_of(*this).read_ai(*this, channel); }
double KVXVDevice::Get_SP_Value(unsigned int index, const std::string& name) {
  return observer_of(*this).get_sp_value(*this, index, name);
}
// An observer that keeps the default leaves written as the caller set it, so the caller has to
// give it a value first.
int KVXVDevice::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                                int& written) {
  return observer_of(*this).device_io_control(*this, code, in, in_len, out, out_len, written);
}
bool KVXVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& values) {
  return observer_of(*this).batch_check(*this, values);
}
int KVXVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int len) {
  return observer_of(*this).save_history(*this, data, len);
}

// KVXSPDevice
KVXSPDevice::KVXSPDevice() {}
// The observer is still attached here: the base destructor that detaches it runs after this one.
KVXSPDevice::~KVXSPDevice() {}

void KVXSPDevice::Reset() { observer_of(*this).reset(*this); }
int KVXSPDevice::Init(std::weak_ptr<KVXController> controller, unsigned int index,
                      const Json::Value& setting) {
  return observer_of(*this).init(*this, controller, index, setting);
}
int KVXSPDevice::RefreshStatus() { return observer_of(*this).refresh_status(*this); }
bool KVXSPDevice::IsProcessing() { return observer_of(*this).is_processing(*this); }
bool KVXSPDevice::IsStalled() { return observer_of(*this).is_stalled(*this); }
int KVXSPDevice::SendData(const unsigned char* data, unsigned int len) {
  return observer_of(*this).send_data(*this, data, len);
}
int KVXSPDevice::SendParityData(const unsigned char* data, unsigned int len, EnumParity parity) {
  return observer_of(*this).send_parity_data(*this, data, len, parity);
}
int KVXSPDevice::OpenPort() { return observer_of(*this).open_port(*this); }
int KVXSPDevice::ClosePort() { return observer_of(*this).close_port(*this); }

// SPModbus
SPModbus::SPModbus() {}
SPModbus::~SPModbus() {}

int SPModbus::InitSetting(const Json::Value& setting) {
  return observer_of(*this).init_setting(*this, setting);
}
int SPModbus::process(unsigned char* frame, unsigned int len) {
  return observer_of(*this).process(*this, frame, len);
}
// The result is the observer's answer to the asking, not the registers; those reach the device
// through process_payload.
int SPModbus::modbus_read_registers(int address, int count) {
  return observer_of(*this).read_registers(*this, address, count);
}
int SPModbus::modbus_write_register(int address, int value) {
  return observer_of(*this).write_register(*this, address, value);
}
// The pointer is handed on without a copy, so an observer that carries out the write later has to
// copy the values before it returns.
int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
  return observer_of(*this).write_registers(*this, address, count, values);
}
