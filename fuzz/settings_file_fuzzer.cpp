// pk36-poll's reader of a settings file: the input is the file's content.
// Whatever it holds, the reader returns a value or refuses the file with a
// message safe on a terminal, and the warnings about the mode the device
// reads, for any mode, are safe too.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "pk36_poll/run/settings_file.h"
#include "support/tool_check.h"
#include "unidata/settings_lines.h"

using namespace pk36poll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> warnings;
  Json::Value settings;
  try {
    settings = parse_settings(content, "fuzz.json", &warnings);
  } catch (const std::runtime_error& e) {
    TOOL_CHECK(fuzz::terminal_safe(e.what()));
    return 0;
  }
  using settings_lines::kDefaultMode;
  using settings_lines::kThresholdMode;
  for (int mode : {INT_MIN, -1, 0, kDefaultMode, kThresholdMode, INT_MAX}) {
    for (const std::string& w : settings_warnings(settings, mode)) warnings.push_back(w);
  }
  for (const std::string& w : warnings) TOOL_CHECK(fuzz::terminal_safe(w));
  return 0;
}
