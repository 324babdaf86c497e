#pragma once

#include <cstddef>
#include <cstdint>

#include "unidata/decimal_text.h"

// Conversions from raw meter registers to snapshot values.
namespace pk36 {

// Raw register over its divisor, computed in single precision; the stored
// value is that float widened, not the nearest double to the decimal quotient.
inline double scaled_register(uint16_t raw, float divisor) {
  return static_cast<double>(static_cast<float>(raw) / divisor);
}

// A 32-bit counter spread over two registers, high word first, read as
// signed: a count of thousandths of a unit (Wh, varh).
constexpr int32_t kCounterSteps = 1000;
inline int32_t counter_steps(uint16_t high, uint16_t low) {
  const uint32_t combined = (static_cast<uint32_t>(high) << 16) | low;
  return static_cast<int32_t>(combined);
}

// The same in whole units, truncated toward zero by integer division.
inline int32_t energy_counter(uint16_t high, uint16_t low) {
  return counter_steps(high, low) / kCounterSteps;
}

// The update time as "Y-M-D h:m:s" without leading zeros. Returns the text's
// length; buf must hold at least kUpdateTimeTextMax bytes.
constexpr std::size_t kUpdateTimeTextMax = 32;
inline std::size_t format_update_time(char* buf, unsigned year, unsigned month, unsigned day,
                                      unsigned hour, unsigned minute, unsigned second) {
  const uint32_t fields[] = {year, month, day, hour, minute, second};
  const char separators[] = "-- ::";
  char* p = buf;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) *p++ = separators[i - 1];
    p = put_decimal(p, fields[i]);
  }
  *p = '\0';
  return static_cast<std::size_t>(p - buf);
}

}  // namespace pk36
