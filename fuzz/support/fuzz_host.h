#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "pk36/pk36.h"
#include "simhost/host_observer.h"
#include "simhost/plugin_loader.h"
#include "testing/device_internals.h"

// What the fuzz targets share: the loaded plug-in, a host that writes down
// what the device asks of it, and a check that ends the run on a broken
// expectation (libFuzzer then keeps the input).
namespace fuzz {

// The device prints a line per round and per request; fuzzing sends standard
// output to /dev/null (libFuzzer reports on standard error).
void silence_stdout();

[[noreturn]] void fail(const char* file, int line, const char* what);

#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::fail(__FILE__, __LINE__, #condition))

// Results the host hands back are fixed, distinct values, so a result passed
// through can be told from one the device made.
constexpr int kBaseIoctlResult = 77;
constexpr int kInitSettingResult = 42;

// A host for one device that records every call the checks look at. Register
// values of a multiple write are read from the caller's buffer, byte-wise, as
// the host would send them.
class FuzzHost : public simhost::HostObserver {
 public:
  struct Write {
    int address;
    std::vector<uint16_t> values;
  };

  std::vector<std::vector<unsigned char>> sent;
  std::vector<std::vector<unsigned char>> saved;
  std::vector<Write> writes;
  std::vector<int> base_ioctl_codes;
  std::vector<Json::Value> settings_seen;
  int resets = 0;
  int reads = 0;
  int port_opens = 0;

  void clear();

  int send_sp(KVXVDevice&, int data_id, const unsigned char* data, unsigned int len,
              bool flag) override;
  int save_history(KVXVDevice&, const unsigned char* data, unsigned int len) override;
  int device_io_control(KVXVDevice&, int code, const void*, int, void*, int, int&) override;
  void reset(KVXSPDevice&) override { ++resets; }
  int open_port(KVXSPDevice&) override {
    ++port_opens;
    return 0;
  }
  int init_setting(SPModbus&, const Json::Value& settings) override;
  int read_registers(SPModbus&, int, int) override {
    ++reads;
    return 0;
  }
  int write_register(SPModbus&, int address, int value) override;
  int write_registers(SPModbus&, int address, int count, const unsigned short* values) override;
};

// A new device from the built plug-in with its own host attached.
struct Device {
  Device();
  ~Device() { simhost::attach(*object, nullptr); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  PK36& pk36() { return *static_cast<PK36*>(object.get()); }
  std::vector<unsigned char> record() {
    const auto* p = reinterpret_cast<const unsigned char*>(&DeviceInternals::record(pk36()));
    return std::vector<unsigned char>(p, p + sizeof(PK36_Data_t));
  }

  FuzzHost host;
  std::unique_ptr<SPModbus> object;
};

}  // namespace fuzz
