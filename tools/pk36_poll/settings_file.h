#pragma once

#include <string>

#include <json/value.h>

namespace pk36poll {

// The settings the host hands to InitSetting: any JSON value, as the file
// holds it; an empty object when there is no file. Throws
// std::runtime_error when the file cannot be read or is not JSON.
Json::Value load_settings(const std::string& path);

}  // namespace pk36poll
