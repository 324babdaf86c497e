// InitSetting with any settings value: the input is JSON text, parsed by the
// JSON library and, when it parses, applied to a new device in mode 1 and to
// one already in mode 3 (where the threshold entries are read).

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <json/reader.h>

#include "pk36/register_map.h"
#include "support/fuzz_host.h"
#include "unidata/settings_lines.h"

namespace {

bool parse(const uint8_t* data, std::size_t size, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* text = reinterpret_cast<const char*>(data);
  try {
    return reader->parse(text, text + size, &root, nullptr);
  } catch (const std::exception&) {
    return false;  // nesting past the library's limit
  }
}

// The mode the settings carry, if any: the leading integer of b_mode's text.
bool carried_mode(const Json::Value& settings, int& mode) {
  if (!settings.isObject()) return false;
  const Json::Value& app = settings[settings_lines::kAppSetting];
  if (!app.isObject()) return false;
  const Json::Value& b_mode = app[settings_lines::kModeKey];
  if (b_mode.isNull() || b_mode.isArray() || b_mode.isObject()) return false;
  mode = std::atoi(b_mode.asString().c_str());
  return true;
}

void apply(const Json::Value& settings, int32_t mode_before) {
  fuzz::Device device;
  PK36& pk36 = device.pk36();
  pk36.data_id_ = pk36::kDataId;
  DeviceInternals::mode(pk36) = mode_before;

  int result = 0;
  try {
    result = pk36.InitSetting(settings);
  } catch (...) {
    fuzz::fail(__FILE__, __LINE__, "an exception left InitSetting");
  }
  FUZZ_CHECK(result == fuzz::kInitSettingResult);
  FUZZ_CHECK(device.host.settings_seen.size() == 1 && device.host.settings_seen[0] == settings);
  FUZZ_CHECK(DeviceInternals::record(pk36).data_id == pk36::kDataId);
  int mode = mode_before;
  carried_mode(settings, mode);
  FUZZ_CHECK(DeviceInternals::mode(pk36) == mode);
  if (mode != settings_lines::kThresholdMode)
    FUZZ_CHECK(DeviceInternals::alarm_ids(pk36).empty() &&
               DeviceInternals::signal_names(pk36).empty());

  // A second application meets the keys of the first again.
  FUZZ_CHECK(pk36.InitSetting(settings) == fuzz::kInitSettingResult);
  FUZZ_CHECK(DeviceInternals::mode(pk36) == mode);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Json::Value settings;
  if (!parse(data, size, settings)) return 0;
  apply(settings, settings_lines::kDefaultMode);
  apply(settings, settings_lines::kThresholdMode);
  return 0;
}
