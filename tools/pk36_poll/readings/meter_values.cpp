/*
 * Converts a meter value's raw registers into numbers with the plug-in's own conversions, chosen
 * by the value's kind. register_value and snapshot_value differ only for counters.
 */
#include "pk36_poll/readings/meter_values.h"

#include <cmath>

namespace pk36poll {

namespace {
constexpr uint32_t kRegisterSpan = 1u << 16;
constexpr uint16_t kSignBit = 0x8000;
}  // namespace

const MeterValue* value_at(int register_number) {
  const std::size_t at = index_of(register_number);
  return at < kValueCount ? &kMeterValues[at] : nullptr;
}

double register_value(const MeterValue& value, uint16_t high, uint16_t low) {
  if (value.conversion == Conversion::kScaled) return pk36::scaled_register(high, value.divisor);
  return static_cast<double>(pk36::counter_steps(high, low)) / pk36::kCounterSteps;
}

double snapshot_value(const MeterValue& value, uint16_t high, uint16_t low) {
  if (value.conversion == Conversion::kScaled) return pk36::scaled_register(high, value.divisor);
  return pk36::energy_counter(high, low);
}

std::optional<double> signed_reading(const MeterValue& value, double shown) {
  if (value.conversion != Conversion::kScaled) return std::nullopt;
  // Rounding undoes the error of the division and gives back the whole register. With a divisor of
  // 1000, 64.436 gives 64436, at least 32768, and (64436 - 65536) / 1000 is -1.100.
  const double raw = std::round(shown * static_cast<double>(value.divisor));
  if (raw < kSignBit || raw >= kRegisterSpan) return std::nullopt;
  return (raw - kRegisterSpan) / static_cast<double>(value.divisor);
}

}  // namespace pk36poll
