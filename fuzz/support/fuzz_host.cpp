/*
 * Gives each fuzzed device a host that records its requests. Device attaches a FuzzHost to a new
 * plug-in object; the callbacks append copies of their arguments to lists the targets compare
 * afterwards. A failed check goes through fail, which aborts.
 */
#include "support/fuzz_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "host/modbus_protocol.h"
#include "pk36/register_map.h"
#include "simhost/built_plugin.h"

namespace fuzz {

Device::Device() : object(simhost::built_plugin().create_device()) {
  // The pointer stays good because Device cannot be copied and host, declared before object, is
  // destroyed after it.
  simhost::attach(*object, &host);
}

void silence_stdout() {
  // Flushed first, so text already buffered still reaches the old output rather than /dev/null.
  std::fflush(stdout);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
}

void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

void FuzzHost::clear() { *this = FuzzHost(); }

int FuzzHost::send_sp(KVXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                      bool flag) {
  FUZZ_CHECK(data_id == static_cast<int>(pk36::kDataId) && len == sizeof(PK36_Data_t) && !flag);
  sent.emplace_back(data, data + len);
  return 0;
}

int FuzzHost::save_history(KVXVDevice&, const unsigned char* data, unsigned int len) {
  FUZZ_CHECK(len == sizeof(PK36_Data_t));
  saved.emplace_back(data, data + len);
  return 0;
}

int FuzzHost::device_io_control(KVXVDevice&, int code, const void*, int, void*, int, int&) {
  base_ioctl_codes.push_back(code);
  return kBaseIoctlResult;
}

int FuzzHost::init_setting(SPModbus&, const Json::Value& settings) {
  settings_seen.push_back(settings);
  return kInitSettingResult;
}

int FuzzHost::write_register(SPModbus&, int address, int value) {
  // Checked before the cast, which would turn 65536 into 0 and hide the bad value.
  FUZZ_CHECK(value >= 0 && value <= 0xFFFF);
  writes.push_back({address, {static_cast<uint16_t>(value)}});
  return 0;
}

int FuzzHost::write_registers(SPModbus&, int address, int count, const unsigned short* values) {
  // Checked before the cast to size_t, where a count of -1 would become a huge length.
  FUZZ_CHECK(count >= 1 && count <= modbus::kMaxWriteRegisters);
  Write write{address, std::vector<uint16_t>(static_cast<std::size_t>(count))};
  std::memcpy(write.values.data(), values, write.values.size() * sizeof(uint16_t));
  writes.push_back(std::move(write));
  return 0;
}

}  // namespace fuzz
