#pragma once

#include <cstdint>

#include "pk36/register_map.h"

// The snapshot's members: key, source register and divisor, in the order in
// which a rebuild stores them.
namespace pk36 {

struct ScaledValue {
  const char* key;
  int register_number;  // in kMainBlock
  float divisor;
};

constexpr ScaledValue kScaledValues[] = {
    {"A相电压", 70, 10.0f},       {"B相电压", 71, 10.0f},       {"C相电压", 72, 10.0f},
    {"AB相线电压", 73, 10.0f},    {"BC相线电压", 74, 10.0f},    {"CA相线电压", 75, 10.0f},
    {"A相电流", 76, 1000.0f},     {"B相电流", 77, 1000.0f},     {"C相电流", 78, 1000.0f},
    {"A相有功功率", 79, 1000.0f}, {"B相有功功率", 80, 1000.0f}, {"C相有功功率", 81, 1000.0f},
    {"总有功功率", 82, 1000.0f},  {"A相无功功率", 83, 1000.0f}, {"B相无功功率", 84, 1000.0f},
    {"C相无功功率", 85, 1000.0f}, {"总无功功率", 86, 1000.0f},  {"A相视在功率", 87, 1000.0f},
    {"B相视在功率", 88, 1000.0f}, {"C相视在功率", 89, 1000.0f}, {"总视在功率", 90, 1000.0f},
    {"总功率因数", 91, 1000.0f},  {"电压频率", 92, 100.0f},
};

struct EnergyValue {
  const char* key;
  int high_register;  // in kEnergyBlock; the low word follows
};

constexpr EnergyValue kEnergyValues[] = {
    {"正向有功电能", 93},
    {"反向有功电能", 95},
    {"感性无功电能", 97},
    {"容性无功电能", 99},
};

constexpr const char* kUpdateTimeKey = "更新时间";

constexpr int kSnapshotMembers = sizeof(kScaledValues) / sizeof(kScaledValues[0]) +
                                 sizeof(kEnergyValues) / sizeof(kEnergyValues[0]) + 1;
static_assert(kSnapshotMembers == 28, "27 values and the update time");

// A rebuild indexes each block by register number less the block's first:
// a value outside its block would read past the copy of that block.
constexpr bool block_holds(const RegisterBlock& block, int first, int count) {
  return first >= block.first_register && first + count <= block.first_register + block.count;
}

constexpr bool scaled_values_in_main_block() {
  for (const ScaledValue& v : kScaledValues) {
    if (!block_holds(kMainBlock, v.register_number, 1)) return false;
  }
  return true;
}

constexpr bool counters_in_energy_block() {
  for (const EnergyValue& v : kEnergyValues) {
    if (!block_holds(kEnergyBlock, v.high_register, 2)) return false;
  }
  return true;
}

static_assert(scaled_values_in_main_block(), "every scaled value's register is in kMainBlock");
static_assert(counters_in_energy_block(), "both words of every counter are in kEnergyBlock");

}  // namespace pk36
