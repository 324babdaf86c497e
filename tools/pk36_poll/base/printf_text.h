#pragma once

#include <string>

namespace pk36poll {

// printf's formatting into a string of whatever length it takes.
std::string printf_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pk36poll
