#pragma once

#include <string>
#include <vector>

namespace pk36poll {

// The fields of a command-line value between separators, empty ones kept
// ("1,,2" is three), so that a caller can refuse them by name.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace pk36poll
