#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <json/value.h>

namespace pk36poll {

// The most of a file the tool reads: far more than any device's settings or
// a day of records; a path such as /dev/zero must not fill the memory.
constexpr std::size_t kMaxInputMiB = 16;
constexpr std::size_t kMaxInputBytes = kMaxInputMiB << 20;

// The settings the host hands to InitSetting: any JSON value, as the file
// holds it; an empty object when there is no file. Throws
// std::runtime_error when the file cannot be read, is a directory, is larger
// than kMaxInputBytes or is not JSON. The path "-" reads standard input.
// Text after the first JSON value is not read; warnings, when given, says so.
Json::Value load_settings(const std::string& path, std::vector<std::string>* warnings = nullptr);

// The same from the file's content; name is how the errors name the file.
// Throws std::runtime_error when it is not JSON.
Json::Value parse_settings(const std::string& content, const std::string& name,
                           std::vector<std::string>* warnings = nullptr);

// Where what the device reads from the settings (its mode, from the lines
// it prints) differs from what they say: one line each.
std::vector<std::string> settings_warnings(const Json::Value& settings, int mode_read);

// The whole of a file the tool reads ("-": standard input), at most kMaxInputBytes.
// what names it in the errors ("settings file").
std::string read_input_file(const std::string& what, const std::string& path);

}  // namespace pk36poll
