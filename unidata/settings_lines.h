#pragma once

#include <string_view>

// How the lines InitSetting prints while it reads the settings begin. They
// are in the host's log, and pk36-poll learns from them what the device read:
//   "InitSetting <data id> b_mode_:<mode>"       once the mode is read
//   "mobile:<key>:<ids> level:<l> value:<v>"     per alarm threshold entry
namespace settings_lines {

inline constexpr std::string_view kModeLine = "InitSetting ";
inline constexpr std::string_view kModeField = " b_mode_:";
inline constexpr std::string_view kThresholdLine = "mobile:";

}  // namespace settings_lines
