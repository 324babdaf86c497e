#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

#include "pk36/conversions.h"
#include "pk36/register_map.h"
#include "pk36/snapshot_keys.h"

// The tool's one table of the meter's values, keyed by register: what the
// screen, the checks, the trace and the outputs call each value, its unit and
// decimals, and how its registers become it. The snapshot key and the divisor
// are the plug-in's own, looked up by register when the table is compiled.
namespace pk36poll {

// The registers the tool names, for the checks that relate them.
namespace reg {
constexpr int kVoltageA = 70;       // B, C follow
constexpr int kLineVoltageAB = 73;  // B-C, C-A follow
constexpr int kCurrentA = 76;       // B, C follow
constexpr int kActiveA = 79;        // B, C, total follow
constexpr int kActiveTotal = 82;
constexpr int kReactiveA = 83;  // B, C, total follow
constexpr int kApparentA = 87;  // B, C, total follow
constexpr int kApparentTotal = 90;
constexpr int kPowerFactor = 91;
constexpr int kFrequency = 92;
constexpr int kForwardActive = 93;  // a counter: high word, low word
}  // namespace reg

enum class Conversion {
  kScaled,   // one unsigned register over its divisor
  kCounter,  // two registers, high word first, a signed count of thousandths
};

struct MeterValue {
  int register_number;  // of a counter, its high word; the low word follows
  Conversion conversion;
  const char* label;        // "phase A voltage"
  const char* short_label;  // the same in at most 12 characters
  const char* unit;
  int decimals;           // as many as the registers resolve
  bool first_look;        // what a person commissioning a meter looks at first
  const char* key;        // the snapshot's member
  float divisor;          // of a scaled register (a counter's is kCounterSteps)
  int snapshot_decimals;  // of the snapshot's value: a counter's is whole units
};

namespace table_detail {

[[noreturn]] inline void not_in_the_plugin_map() { throw "the plug-in reads no such register"; }

constexpr const pk36::ScaledValue& scaled_of(int register_number) {
  for (const pk36::ScaledValue& v : pk36::kScaledValues) {
    if (v.register_number == register_number) return v;
  }
  not_in_the_plugin_map();
}

constexpr const pk36::EnergyValue& counter_of(int high_register) {
  for (const pk36::EnergyValue& v : pk36::kEnergyValues) {
    if (v.high_register == high_register) return v;
  }
  not_in_the_plugin_map();
}

constexpr MeterValue scaled(int register_number, const char* label, const char* short_label,
                            const char* unit, int decimals, bool first_look) {
  return {register_number,
          Conversion::kScaled,
          label,
          short_label,
          unit,
          decimals,
          first_look,
          scaled_of(register_number).key,
          scaled_of(register_number).divisor,
          decimals};
}

constexpr MeterValue counter(int high_register, const char* label, const char* short_label,
                             const char* unit) {
  return {high_register,
          Conversion::kCounter,
          label,
          short_label,
          unit,
          3,
          true,
          counter_of(high_register).key,
          static_cast<float>(pk36::kCounterSteps),
          0};
}

}  // namespace table_detail

// In register order.
constexpr MeterValue kMeterValues[] = {
    table_detail::scaled(70, "phase A voltage", "voltage A", "V", 1, true),
    table_detail::scaled(71, "phase B voltage", "voltage B", "V", 1, true),
    table_detail::scaled(72, "phase C voltage", "voltage C", "V", 1, true),
    table_detail::scaled(73, "line A-B voltage", "voltage A-B", "V", 1, false),
    table_detail::scaled(74, "line B-C voltage", "voltage B-C", "V", 1, false),
    table_detail::scaled(75, "line C-A voltage", "voltage C-A", "V", 1, false),
    table_detail::scaled(76, "phase A current", "current A", "A", 3, true),
    table_detail::scaled(77, "phase B current", "current B", "A", 3, true),
    table_detail::scaled(78, "phase C current", "current C", "A", 3, true),
    table_detail::scaled(79, "phase A active", "active A", "kW", 3, false),
    table_detail::scaled(80, "phase B active", "active B", "kW", 3, false),
    table_detail::scaled(81, "phase C active", "active C", "kW", 3, false),
    table_detail::scaled(82, "total active", "total active", "kW", 3, true),
    table_detail::scaled(83, "phase A reactive", "reactive A", "kvar", 3, false),
    table_detail::scaled(84, "phase B reactive", "reactive B", "kvar", 3, false),
    table_detail::scaled(85, "phase C reactive", "reactive C", "kvar", 3, false),
    table_detail::scaled(86, "total reactive", "total react.", "kvar", 3, false),
    table_detail::scaled(87, "phase A apparent", "apparent A", "kVA", 3, false),
    table_detail::scaled(88, "phase B apparent", "apparent B", "kVA", 3, false),
    table_detail::scaled(89, "phase C apparent", "apparent C", "kVA", 3, false),
    table_detail::scaled(90, "total apparent", "total appar.", "kVA", 3, false),
    table_detail::scaled(91, "power factor", "power factor", "", 3, true),
    table_detail::scaled(92, "frequency", "frequency", "Hz", 2, true),
    table_detail::counter(93, "forward active energy", "fwd active", "kWh"),
    table_detail::counter(95, "reverse active energy", "rev active", "kWh"),
    table_detail::counter(97, "inductive reactive energy", "inductive", "kvarh"),
    table_detail::counter(99, "capacitive reactive energy", "capacitive", "kvarh"),
};

constexpr std::size_t kValueCount = std::size(kMeterValues);

// The table's position of a register's value; kValueCount when none.
constexpr std::size_t index_of(int register_number) {
  for (std::size_t i = 0; i < kValueCount; ++i) {
    if (kMeterValues[i].register_number == register_number) return i;
  }
  return kValueCount;
}

// The value a register (a counter's high word) feeds, or nullptr.
const MeterValue* value_at(int register_number);

// The registers as the meter resolves them: a scaled register as the plug-in
// converts it, a counter in thousandths (the plug-in keeps whole units).
double register_value(const MeterValue& value, uint16_t high, uint16_t low = 0);

// The value the plug-in's snapshot holds for the same registers.
double snapshot_value(const MeterValue& value, uint16_t high, uint16_t low = 0);

// The same scaled value read as a signed register, when its register has the
// top bit set: 64.436 kW is -1.100 kW. Nothing for counters, which are signed.
std::optional<double> signed_reading(const MeterValue& value, double shown);

// The table against the plug-in's map, when it is compiled.
namespace table_detail {

constexpr bool keys_equal(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

constexpr bool matches_plugin_map() {
  constexpr std::size_t scaled_count = std::size(pk36::kScaledValues);
  constexpr std::size_t counter_count = std::size(pk36::kEnergyValues);
  if (kValueCount != scaled_count + counter_count) return false;
  for (std::size_t i = 0; i < kValueCount; ++i) {
    const MeterValue& v = kMeterValues[i];
    if (i > 0 && kMeterValues[i - 1].register_number >= v.register_number) return false;
    const bool scaled = v.conversion == Conversion::kScaled;
    if (!pk36::block_holds(scaled ? pk36::kMainBlock : pk36::kEnergyBlock, v.register_number,
                           scaled ? 1 : 2)) {
      return false;
    }
  }
  // Every value of the snapshot once, under its own key.
  for (const pk36::ScaledValue& p : pk36::kScaledValues) {
    const std::size_t at = index_of(p.register_number);
    if (at == kValueCount || !keys_equal(kMeterValues[at].key, p.key)) return false;
  }
  for (const pk36::EnergyValue& p : pk36::kEnergyValues) {
    const std::size_t at = index_of(p.high_register);
    if (at == kValueCount || kMeterValues[at].conversion != Conversion::kCounter) return false;
  }
  return true;
}

static_assert(matches_plugin_map(),
              "one row per snapshot value, in register order, inside the blocks the plug-in reads");
static_assert(index_of(reg::kActiveTotal) == index_of(reg::kActiveA) + 3 &&
                  index_of(reg::kApparentTotal) == index_of(reg::kApparentA) + 3 &&
                  index_of(reg::kReactiveA) == index_of(reg::kActiveTotal) + 1 &&
                  index_of(reg::kFrequency) != kValueCount &&
                  index_of(reg::kPowerFactor) != kValueCount &&
                  index_of(reg::kForwardActive) != kValueCount &&
                  index_of(reg::kCurrentA) != kValueCount &&
                  index_of(reg::kLineVoltageAB) == index_of(reg::kVoltageA) + 3,
              "the named registers are the table's");

}  // namespace table_detail

}  // namespace pk36poll
