#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include <json/writer.h>

#include "pk36/conversions.h"
#include "pk36/pk36.h"
#include "pk36/snapshot_keys.h"

using pk36::EnergyValue;
using pk36::kEnergyBlock;
using pk36::kEnergyValues;
using pk36::kMainBlock;
using pk36::kScaledValues;
using pk36::kUpdateTimeKey;
using pk36::kUpdateTimeTextMax;
using pk36::ScaledValue;

std::string PK36::SnapshotText() {
  // Serialised under the lock too, so a concurrent rebuild cannot change the
  // object while it is being written.
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  RefreshSnapshot(lock);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  return writer.write(snapshot_);
}

const Json::Value* PK36::SnapshotObject() {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  RefreshSnapshot(lock);
  return &snapshot_;
}

// Rebuilds snapshot_ from the record when the record's time stamp has moved
// since the last build. The stamp is taken over only once every member is
// rebuilt: a rebuild cut short (the heap exhausted) is done again at the next
// request instead of leaving members of two records side by side.
void PK36::RefreshSnapshot(const std::lock_guard<std::mutex>&) {
  PK36_Data_t record;
  boost::posix_time::ptime stamp;
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (last_update_ == snapshot_time_) return;
    stamp = last_update_;
    std::memcpy(&record, &data_, sizeof(record));
  }

  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
  uint16_t main_block[kMainBlock.count];
  std::memcpy(main_block, bytes + kMainBlock.record_offset, sizeof(main_block));
  for (const ScaledValue& v : kScaledValues) {
    const uint16_t raw = main_block[v.register_number - kMainBlock.first_register];
    snapshot_[v.key] = Json::Value(pk36::scaled_register(raw, v.divisor));
  }

  uint16_t energy_block[kEnergyBlock.count];
  std::memcpy(energy_block, bytes + kEnergyBlock.record_offset, sizeof(energy_block));
  for (const EnergyValue& v : kEnergyValues) {
    const int i = v.high_register - kEnergyBlock.first_register;
    snapshot_[v.key] = Json::Value(pk36::energy_counter(energy_block[i], energy_block[i + 1]));
  }

  char text[kUpdateTimeTextMax];
  const std::size_t len = pk36::format_update_time(text, record.year, record.month, record.day,
                                                   record.hour, record.minute, record.second);
  snapshot_[kUpdateTimeKey] = Json::Value(text, text + len);
  snapshot_time_ = stamp;
}
