#pragma once

#include <cstdint>
#include <vector>

namespace simhost {

// The registers of one read reply.
struct RegisterRead {
  int first = 0;
  std::vector<uint16_t> registers;
};

}  // namespace simhost
