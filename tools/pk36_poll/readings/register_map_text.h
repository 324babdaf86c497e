#pragma once

#include <cstdio>

// The meter's registers as the device reads them, for --help: written from
// the device's own tables (register, divisor, key) and the tool's labels.
namespace pk36poll {

void print_register_map(std::FILE* out);

}  // namespace pk36poll
