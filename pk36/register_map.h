#pragma once

#include <cstddef>
#include <cstdint>

#include "host/modbus_protocol.h"
#include "pk36/pk36_data.h"

namespace pk36 {

// Data id under which each round's record is handed to the host.
constexpr uint32_t kDataId = 5156;

// One block of consecutive meter registers and where it lands in the record.
struct RegisterBlock {
  int first_register;
  int count;
  std::size_t record_offset;
};

// Registers 70..92: voltages, currents, powers, power factor, frequency.
constexpr RegisterBlock kMainBlock = {70, 23, offsetof(PK36_Data_t, volt_a)};
// Registers 93..100: four 32-bit energy counters, high word first.
constexpr RegisterBlock kEnergyBlock = {93, 8, offsetof(PK36_Data_t, ep_fwd_hi)};

static_assert(kMainBlock.record_offset + 2 * kMainBlock.count == kEnergyBlock.record_offset,
              "the two blocks are contiguous in the record");
static_assert(kEnergyBlock.record_offset + 2 * kEnergyBlock.count == offsetof(PK36_Data_t, year),
              "the energy block ends where the time stamp begins");
static_assert(kMainBlock.first_register + kMainBlock.count == kEnergyBlock.first_register,
              "the two blocks are contiguous on the meter");

// The most registers code 210 writes: all that one write-multiple request
// carries.
constexpr int kMaxWriteRegisters = modbus::kMaxWriteRegisters;

}  // namespace pk36
