#pragma once

// Rounds as the poll loop tells them, for the tests of what is made of them.

#include <json/value.h>
#include <json/writer.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pk36/pk36_data.h"
#include "pk36/register_map.h"
#include "pk36/snapshot_keys.h"
#include "pk36_poll/readings/meter_values.h"
#include "pk36_poll/rounds/round.h"

namespace pk36poll::testing {

using Values = std::array<double, kValueCount>;

// A balanced supply whose figures pass every check: 2 kW and 1 kvar per
// phase at 230 V, 50 Hz; the counters in whole units, as the snapshot has them.
inline Values balanced() {
  Values v{};
  const auto set = [&v](int first, int count, double value) {
    for (int k = 0; k < count; ++k) v[index_of(first + k)] = value;
  };
  set(reg::kVoltageA, 3, 230.0);
  set(reg::kLineVoltageAB, 3, 398.4);
  set(reg::kCurrentA, 3, 9.72);
  set(reg::kActiveA, 3, 2.0);
  v[index_of(reg::kActiveTotal)] = 6.0;
  set(reg::kReactiveA, 3, 1.0);
  v[index_of(reg::kReactiveA + 3)] = 3.0;
  set(reg::kApparentA, 3, std::sqrt(5.0));
  v[index_of(reg::kApparentTotal)] = 3 * std::sqrt(5.0);
  v[index_of(reg::kPowerFactor)] = 2.0 / std::sqrt(5.0);
  v[index_of(reg::kFrequency)] = 50.0;
  for (std::size_t i = 0; i < kValueCount; ++i) {
    if (kMeterValues[i].conversion == Conversion::kCounter) v[i] = 100.0 + static_cast<double>(i);
  }
  return v;
}

// The device's text of code 801 for those values, with its line feed.
inline std::string snapshot_text(const Values& values, const std::string& updated = "2026-3-9 7:5:0") {
  Json::Value snapshot(Json::objectValue);
  for (std::size_t i = 0; i < kValueCount; ++i) snapshot[kMeterValues[i].key] = values[i];
  snapshot[pk36::kUpdateTimeKey] = updated;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, snapshot) + "\n";
}

// A record that holds the counter (its high register) in thousandths.
inline std::vector<unsigned char> record_with_counter(int high_register, uint32_t thousandths) {
  std::vector<unsigned char> record(sizeof(PK36_Data_t));
  const std::size_t at = pk36::kEnergyBlock.record_offset +
                         2 * static_cast<std::size_t>(high_register - pk36::kEnergyBlock.first_register);
  const uint16_t words[] = {static_cast<uint16_t>(thousandths >> 16),
                            static_cast<uint16_t>(thousandths & 0xFFFF)};
  std::memcpy(record.data() + at, words, sizeof(words));
  return record;
}

// A scaled register's raw value for a figure.
inline uint16_t raw_of(int register_number, double value) {
  return static_cast<uint16_t>(std::lround(value * kMeterValues[index_of(register_number)].divisor));
}

inline Round completed(int slave, const std::string& snapshot,
                       std::vector<unsigned char> record = std::vector<unsigned char>(
                           sizeof(PK36_Data_t))) {
  Round round;
  round.slave = slave;
  round.completed = true;
  round.snapshot = snapshot;
  round.record = std::move(record);
  round.counters.rounds = round.counters.completed = 1;
  return round;
}

inline Round failed(int slave, const std::string& error,
                    std::vector<simhost::RegisterRead> reads = {},
                    simhost::ReplyKind failure = simhost::ReplyKind::kSilent) {
  Round round;
  round.slave = slave;
  round.error = error;
  round.reads = std::move(reads);
  round.failure = failure;
  round.counters.rounds = round.counters.failed = 1;
  return round;
}

// The value of each of those rounds, one after another, as the poll loop
// makes them.
inline std::vector<Round> settled(std::vector<Round> rounds,
                                  RoundDetail detail = RoundDetail::kValues) {
  MeterState state;
  for (Round& round : rounds) {
    settle(round, state, detail);
    state = round.after;
  }
  return rounds;
}

}  // namespace pk36poll::testing
