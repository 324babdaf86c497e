/*
 * Prints the register map as an introduction, a heading row, a row for each entry of kMeterValues
 * and a last row for the update time. The block ranges and the counter divisor come from the
 * device's constants, the rows from the tool's table.
 */
#include "pk36_poll/readings/register_map_text.h"

#include "pk36/register_map.h"
#include "pk36/snapshot_keys.h"
#include "pk36_poll/readings/meter_values.h"

namespace pk36poll {

void print_register_map(std::FILE* out) {
  const pk36::RegisterBlock& main = pk36::kMainBlock;
  const pk36::RegisterBlock& energy = pk36::kEnergyBlock;
  // Ranges are printed with both ends included, hence the minus 1: a block of 10 registers from 0
  // shows as 0-9.
  std::fprintf(out,
               "Register map: function 03 (read holding registers), addresses from 0 as on\n"
               "the wire, read as two blocks, %d-%d and %d-%d. Each register is an unsigned\n"
               "16-bit value divided by its divisor (a negative power shows as 65.036 kW;\n"
               "the checks say so); an energy is two registers,\n"
               "high word first, a signed 32-bit count divided by %d: truncated to whole\n"
               "units in the snapshot, to its thousandths in the table.\n",
               main.first_register, main.first_register + main.count - 1, energy.first_register,
               energy.first_register + energy.count - 1, pk36::kCounterSteps);
  std::fprintf(out, "  %-9s %-27s %-6s %-8s %s\n", "register", "value", "unit", "divisor",
               "JSON key");
  for (const MeterValue& v : kMeterValues) {
    // Built as text because a counter takes two registers: one whose high word is register 40
    // shows as "40-41".
    char registers[16];
    if (v.conversion == Conversion::kScaled) {
      std::snprintf(registers, sizeof(registers), "%d", v.register_number);
    } else {
      std::snprintf(registers, sizeof(registers), "%d-%d", v.register_number,
                    v.register_number + 1);
    }
    // The column widths repeat those of the heading row, so both must change together. An empty
    // unit prints as "-" to keep its column visibly filled.
    std::fprintf(out, "  %-9s %-27s %-6s %-8.0f %s\n", registers, v.label,
                 v.unit[0] != '\0' ? v.unit : "-", static_cast<double>(v.divisor), v.key);
  }
  std::fprintf(out, "  %-9s %-27s %-6s %-8s %s\n", "", "update time (of the round)", "", "",
               pk36::kUpdateTimeKey);
}

}  // namespace pk36poll
