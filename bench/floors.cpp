/*
 * Does the work each measured operation's result demands by the shortest route, so the two costs
 * can be compared. Constructors take in the values that a body only consumes, which leaves run()
 * with the work to be measured. Results that nothing else uses go through keep(), or the compiler
 * could drop the work behind them.
 */
#include "floors.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "meter.h"
#include "pk36/register_map.h"
#include "pk36/snapshot_keys.h"
#include "unidata/diag_line.h"

namespace bench {

__attribute__((noinline)) void RoundFloor::run() {
  SPModbus& d = *device_;
  // Naming the class in the call turns virtual dispatch off, so the host's own version runs and
  // not an override.
  d.KVXSPDevice::RefreshStatus();
  using pk36::kEnergyBlock;
  using pk36::kMainBlock;
  d.SPModbus::modbus_read_registers(kMainBlock.first_register, kMainBlock.count);
  // Registers are 16 bits wide: 23 of them give 46 bytes. Both blocks are taken from the start of
  // rx_regs_, so this copy precedes the second read.
  std::memcpy(record_ + kMainBlock.record_offset, d.rx_regs_, 2 * kMainBlock.count);
  d.SPModbus::modbus_read_registers(kEnergyBlock.first_register, kEnergyBlock.count);
  std::memcpy(record_ + kEnergyBlock.record_offset, d.rx_regs_, 2 * kEnergyBlock.count);
  stamp_ = boost::posix_time::second_clock::local_time();
  const ttime t = get_ttime(stamp_);
  // One copy from year onwards fills the fields after it too, so they must lie in the record as
  // they do in ttime.
  std::memcpy(record_ + offsetof(PK36_Data_t, year), &t, sizeof(t));
  d.KVXVDevice::SendSP(static_cast<int>(pk36::kDataId), record_, sizeof(record_), false);
  std::memcpy(handed_, record_, sizeof(record_));
  d.KVXSPDevice::Reset();
  d.KVXVDevice::DoBatchCheckThreshold(rules_);
  d.KVXVDevice::SaveDeviceHistory(handed_, sizeof(handed_));
  keep(handed_);
}

__attribute__((noinline)) void line_floor(const char* text) { diag_line({text}); }

__attribute__((noinline)) void rvsize_line_snprintf(int count) {
  char line[32];
  // The text is at most 10 + 11 characters, so it fits the 32 bytes and n is its true length.
  const int n = std::snprintf(line, sizeof(line), "rvSize is %d", count);
  diag_line({std::string_view(line, static_cast<std::size_t>(n))});
}

RebuildFloor::RebuildFloor(const Json::Value& snapshot) : object_(snapshot) {
  // Values are kept by position, not by key: run() must walk the same tables in the same order.
  int i = 0;
  for (const pk36::ScaledValue& v : pk36::kScaledValues) reals_[i++] = snapshot[v.key].asDouble();
  i = 0;
  for (const pk36::EnergyValue& v : pk36::kEnergyValues) integers_[i++] = snapshot[v.key].asInt();
  time_text_ = snapshot[pk36::kUpdateTimeKey].asString();
}

__attribute__((noinline)) void RebuildFloor::run() {
  int i = 0;
  for (const pk36::ScaledValue& v : pk36::kScaledValues) object_[v.key] = Json::Value(reals_[i++]);
  i = 0;
  for (const pk36::EnergyValue& v : pk36::kEnergyValues) {
    object_[v.key] = Json::Value(integers_[i++]);
  }
  object_[pk36::kUpdateTimeKey] =
      Json::Value(time_text_.data(), time_text_.data() + time_text_.size());
  keep(object_);
}

__attribute__((noinline)) void WriteFloor::run() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  const std::string text = writer.write(*snapshot_);
  keep(text);
}

__attribute__((noinline)) void KeptWriterFloor::run() {
  const std::string text = writer_.write(*snapshot_);
  keep(text);
}

namespace {

// Thrown one call below the catch, as Get_Value is below its caller.
[[noreturn]] __attribute__((noinline)) void throw_unsupported() {
  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  // Without this the unused clock reading could be optimised away.
  keep(now);
  throw std::out_of_range("不支持变量");
}

}  // namespace

__attribute__((noinline)) void get_value_floor() {
  try {
    throw_unsupported();
  } catch (const std::out_of_range& e) {
    keep(e.what());
  }
}

__attribute__((noinline)) void LinesFloor::run() {
  for (const std::string& line : lines_) diag_line({line});
}

}  // namespace bench
