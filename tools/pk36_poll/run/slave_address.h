#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// Modbus slave addresses as the tool takes them, from the command line and
// from a recording alike.
namespace pk36poll {

constexpr int kMaxSlave = 247;          // the last a serial line's devices may have
constexpr int kTcpGatewaySlave = 255;   // a TCP gateway's own: the device behind it
constexpr std::size_t kMaxSlaveDigits = 3;

// Decimal digits alone, no sign, no space: an address from 1 to kMaxSlave,
// or kTcpGatewaySlave when gateway is true. Nothing otherwise, however long
// the number.
inline std::optional<int> parse_slave_address(std::string_view text, bool gateway) {
  if (text.empty() || text.size() > kMaxSlaveDigits) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value >= 1 && value <= kMaxSlave) return value;
  if (gateway && value == kTcpGatewaySlave) return value;
  return std::nullopt;
}

}  // namespace pk36poll
