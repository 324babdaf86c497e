#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

// Where InitSetting finds the mode in the settings, and how the lines it
// prints while it reads them begin. They are in the host's log, and pk36-poll
// learns from them what the device read (settings_from_lines below):
//   "InitSetting <data id> b_mode_:<mode>"       once the mode is read
//   "mobile:<key>:<ids> level:<l> value:<v>"     per alarm threshold entry
namespace settings_lines {

// settings.appSetting.b_mode; a device keeps kDefaultMode until it reads one.
inline constexpr const char* kAppSetting = "appSetting";
inline constexpr const char* kModeKey = "b_mode";
inline constexpr int kDefaultMode = 1;
// The mode in which a device reads the alarm thresholds too.
inline constexpr int kThresholdMode = 3;

inline constexpr std::string_view kModeLine = "InitSetting ";
inline constexpr std::string_view kModeField = " b_mode_:";
inline constexpr std::string_view kThresholdLine = "mobile:";

// What a device read from its settings, as its lines tell it.
struct SettingsRead {
  int mode = kDefaultMode;
  std::size_t threshold_entries = 0;  // alarm identities read
};

inline bool begins_with(std::string_view line, std::string_view start) {
  return line.substr(0, start.size()) == start;
}

// The same from the lines (each ending in '\n', the last one may not); other
// lines are skipped.
inline SettingsRead settings_from_lines(std::string_view lines) {
  SettingsRead read;
  while (!lines.empty()) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    const std::size_t field = line.find(kModeField);
    if (begins_with(line, kModeLine) && field != std::string_view::npos) {
      const std::string_view number = line.substr(field + kModeField.size());
      std::from_chars(number.data(), number.data() + number.size(), read.mode);
    } else if (begins_with(line, kThresholdLine)) {
      ++read.threshold_entries;
    }
  }
  return read;
}

}  // namespace settings_lines
