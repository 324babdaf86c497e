#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/ttime.h"
#include "unidata/diag_line.h"
#include "unidata/settings_lines.h"

// Turns one of the host's Modbus device classes into the holder of a single
// fixed-size record: it completes poll rounds, takes back cached records and
// reads the device's part of the settings. The concrete device supplies
// process_payload and drives the poll cycle. InitSetting is defined in
// unidata_init_setting.h, which a device built on the template includes too.
template <typename Data, typename Base, uint32_t DataId>
class UniDataDevice : public Base {
  static_assert(sizeof(typename Base::tab_type) == 4, "request codes are 32-bit");
  // A round copies the host's calendar record into the record's time group
  // whole, so the two must be the same seven bytes.
  static_assert(offsetof(Data, second) + 1 - offsetof(Data, year) == sizeof(ttime),
                "the record's time group is one ttime");

 public:
  UniDataDevice() {
    std::memset(&data_, 0, sizeof(Data));
    b_mode_ = settings_lines::kDefaultMode;
  }
  ~UniDataDevice() override {}

  using Base::LoadFromCache;
  int LoadFromCache(const unsigned char* buf, int len) override;
  void RoundDone() override;
  int InitSetting(const Json::Value& settings) override;

  // Threshold hook, run by every round just before the host's batch check.
  virtual void RunCheckThreshold() {}

 protected:
  Data data_;
  int32_t b_mode_ = settings_lines::kDefaultMode;
  std::map<std::string, std::string> alarm_ids_;
  std::map<std::string, std::string> signal_names_;
  boost::posix_time::ptime snapshot_time_;
  std::mutex snapshot_mutex_;
  Json::Value snapshot_;
  // Guards the record, last_update_ and data_ready_ against readers on other
  // host threads (snapshot rebuild, value queries). Held only across copies,
  // never across a call into the host.
  mutable std::mutex record_mutex_;

  unsigned char* RecordBytes() { return reinterpret_cast<unsigned char*>(&data_); }

  // Copies a block of registers into the record at a byte offset.
  void StoreRegisters(std::size_t offset, const uint16_t* regs, std::size_t count) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    std::memcpy(RecordBytes() + offset, regs, count * sizeof(uint16_t));
  }

  // Copies the host's data id into the record's leading field.
  void StoreDataId() {
    const uint32_t id = this->data_id_;
    std::lock_guard<std::mutex> lock(record_mutex_);
    data_.data_id = id;
  }

 private:
  friend struct DeviceInternals;  // the test suites' view (testing/)
};

template <typename Data, typename Base, uint32_t DataId>
int UniDataDevice<Data, Base, DataId>::LoadFromCache(const unsigned char* buf, int len) {
  if (buf == nullptr || len != static_cast<int>(sizeof(Data))) return 0;
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    std::memcpy(&data_, buf, sizeof(Data));
    this->data_ready_ = true;
  }
  this->RoundDone();
  return 1;
}

template <typename Data, typename Base, uint32_t DataId>
void UniDataDevice<Data, Base, DataId>::RoundDone() {
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    this->data_ready_ = true;
  }
  // The stamp and the record's time bytes change together, so a reader never
  // sees a new time stamp beside the previous round's time bytes.
  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  const ttime stamp = get_ttime(now);
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    this->last_update_ = now;
    std::memcpy(RecordBytes() + offsetof(Data, year), &stamp, sizeof(stamp));
  }
  Base::SendSP(static_cast<int>(DataId), RecordBytes(), sizeof(Data), false);
  this->Reset();
  this->round_flag_ = 1;
  this->alarm_pending_ = false;
  this->RunCheckThreshold();

  // The host's log contract, not leftover debugging: this line and its count
  // after every round stay word for word.
  diag_line({"rvSize is ", DiagNumber(static_cast<int32_t>(this->rule_values_.size()))});

  const bool flagged = Base::DoBatchCheckThreshold(this->rule_values_);
  this->alarm_pending_ = this->alarm_pending_ || flagged;
  Base::SaveDeviceHistory(RecordBytes(), sizeof(Data));
  this->rule_values_.clear();
}
