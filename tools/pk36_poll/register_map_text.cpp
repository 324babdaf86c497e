/*
 * Prints the register map straight from the device's two tables, scaled values first and energies
 * after them. Labels and units come from quantity_info, which is asked by one running number: a
 * scaled value's index, then kScaledCount plus the energy's index. The order of the tables must
 * therefore match the order behind quantity_info.
 */
#include "pk36_poll/register_map_text.h"

#include "pk36/register_map.h"
#include "pk36/snapshot_keys.h"
#include "pk36_poll/readings.h"

namespace pk36poll {

namespace {
// Counted from the arrays, so a row added to a device table is printed without a change here, but
// quantity_info must then know its number too.
constexpr int kScaledCount = sizeof(pk36::kScaledValues) / sizeof(pk36::kScaledValues[0]);
constexpr int kEnergyCount = sizeof(pk36::kEnergyValues) / sizeof(pk36::kEnergyValues[0]);
// Used here for the printed text only; changing it converts nothing.
constexpr int kEnergyDivisor = 1000;
}  // namespace

void print_register_map(std::FILE* out) {
  const pk36::RegisterBlock& main = pk36::kMainBlock;
  const pk36::RegisterBlock& energy = pk36::kEnergyBlock;
  // The last register of a block is first + count - 1, so 10 registers from 0 print as 0-9.
  std::fprintf(out,
               "Register map: function 03 (read holding registers), addresses from 0 as on\n"
               "the wire, read as two blocks, %d-%d and %d-%d. Each register is an unsigned\n"
               "16-bit value divided by its divisor (a negative power shows as 65.036 kW);\n"
               "an energy is two registers, high word first, a signed 32-bit count divided\n"
               "by %d and truncated to whole units.\n",
               main.first_register, main.first_register + main.count - 1, energy.first_register,
               energy.first_register + energy.count - 1, kEnergyDivisor);
  std::fprintf(out, "  %-9s %-27s %-6s %-8s %s\n", "register", "value", "unit", "divisor",
               "JSON key");
  for (int q = 0; q < kScaledCount; ++q) {
    const pk36::ScaledValue& v = pk36::kScaledValues[q];
    const QuantityInfo& info = quantity_info(q);
    // The widths match the heading row. A value without a unit shows "-", and the divisor is
    // printed with no decimals.
    std::fprintf(out, "  %-9d %-27s %-6s %-8.0f %s\n", v.register_number, info.label,
                 info.unit[0] != '\0' ? info.unit : "-", static_cast<double>(v.divisor), v.key);
  }
  // Energies continue the numbering where the scaled values stop: with 20 scaled values, energy 0
  // is quantity 20.
  for (int e = 0; e < kEnergyCount; ++e) {
    const pk36::EnergyValue& v = pk36::kEnergyValues[e];
    const QuantityInfo& info = quantity_info(kScaledCount + e);
    char registers[16];
    // Only the high register is in the table; the low word is the one after it, so 40 prints as
    // "40-41".
    std::snprintf(registers, sizeof(registers), "%d-%d", v.high_register, v.high_register + 1);
    std::fprintf(out, "  %-9s %-27s %-6s %-8d %s\n", registers, info.label, info.unit,
                 kEnergyDivisor, v.key);
  }
  std::fprintf(out, "  %-9s %-27s %-6s %-8s %s\n", "", "update time (of the round)", "", "",
               pk36::kUpdateTimeKey);
}

}  // namespace pk36poll
