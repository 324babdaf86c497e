#pragma once

#include <cstdint>
#include <vector>

namespace pk36poll {

// The registers of one read reply.
struct RegisterRead {
  int first = 0;
  std::vector<uint16_t> registers;
};

}  // namespace pk36poll
