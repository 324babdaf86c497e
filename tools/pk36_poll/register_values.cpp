/*
 * Works out from the device's own tables what each register of a read becomes in the snapshot.
 * register_meanings matches every address against the scaled values and then the energy counters,
 * and values_from_reads stores the results that are complete. Quantities are numbered with scaled
 * values first and energies from kScaledCount on, the same index that Readings::values is filled
 * by.
 */
#include "pk36_poll/register_values.h"

#include <cstddef>

#include "pk36/snapshot_keys.h"

namespace pk36poll {

namespace {

constexpr int kScaledCount = sizeof(pk36::kScaledValues) / sizeof(pk36::kScaledValues[0]);
constexpr int kEnergyCount = sizeof(pk36::kEnergyValues) / sizeof(pk36::kEnergyValues[0]);
constexpr int kWholeUnits = 1000;

// As the device converts: single precision, divided in single precision.
double scaled(uint16_t raw, float divisor) {
  // Widening to double comes last and keeps the single-precision rounding: raw 1 with divisor 10
  // gives about 0.1000000015, not 0.1.
  return static_cast<double>(static_cast<float>(raw) / divisor);
}

// High word first, signed, whole units truncated toward zero.
double energy(uint16_t high, uint16_t low) {
  // The words 0xFFFF and 0xFA24 combine to 0xFFFFFA24, which is -1500 as signed and becomes -1
  // after the integer division. High 1 and low 0 make 65536 and give 65.
  const uint32_t combined = static_cast<uint32_t>(high) << 16 | low;
  const auto as_signed = static_cast<int32_t>(combined);
  return static_cast<double>(as_signed / kWholeUnits);
}

// False when the address is outside the read, with raw left untouched.
bool register_in(const simhost::RegisterRead& read, int address, uint16_t& raw) {
  const int at = address - read.first;
  if (at < 0 || at >= static_cast<int>(read.registers.size())) return false;
  raw = read.registers[static_cast<std::size_t>(at)];
  return true;
}

}  // namespace

std::vector<RegisterMeaning> register_meanings(const simhost::RegisterRead& read) {
  std::vector<RegisterMeaning> meanings;
  for (std::size_t i = 0; i < read.registers.size(); ++i) {
    RegisterMeaning m;
    m.address = read.first + static_cast<int>(i);
    m.raw = read.registers[i];
    for (int q = 0; q < kScaledCount; ++q) {
      if (pk36::kScaledValues[q].register_number != m.address) continue;
      m.quantity = q;
      m.whole = true;
      m.value = scaled(m.raw, pk36::kScaledValues[q].divisor);
    }
    for (int e = 0; e < kEnergyCount; ++e) {
      const int high = pk36::kEnergyValues[e].high_register;
      uint16_t other = 0;
      // The high word is only marked. Its value waits for the low word, so that a counter is
      // reported once.
      if (m.address == high) {
        m.quantity = kScaledCount + e;
        m.high_word = true;
      } else if (m.address == high + 1) {
        m.quantity = kScaledCount + e;
        m.low_word = true;
        // A read that starts at the low word lacks the high one; the quantity is still named, but
        // whole stays false.
        m.whole = register_in(read, high, other);
        if (m.whole) m.value = energy(other, m.raw);
      }
    }
    meanings.push_back(m);
  }
  return meanings;
}

void values_from_reads(const std::vector<simhost::RegisterRead>& reads, Readings& out,
                       std::array<bool, kQuantityCount>& got) {
  // Clears the flags but not out, so values that no read completed keep their earlier content and
  // must be told apart by got.
  got.fill(false);
  for (const simhost::RegisterRead& read : reads) {
    for (const RegisterMeaning& m : register_meanings(read)) {
      // Passes over registers that feed nothing as well as counter halves, which have a quantity
      // but no value.
      if (m.quantity < 0 || !m.whole) continue;
      out.values[static_cast<std::size_t>(m.quantity)] = m.value;
      got[static_cast<std::size_t>(m.quantity)] = true;
    }
  }
}

}  // namespace pk36poll
