#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "pk36/pk36.h"
#include "pk36/pk36_data.h"

// The test suites' one way into a device's own state, which the device keeps
// protected or private: the host reaches it only through its operations.
// Read access, and write access to the mode and the write outcome, which
// tests set up directly.
struct DeviceInternals {
  static const PK36_Data_t& record(const PK36& d) { return d.data_; }
  static int32_t& mode(PK36& d) { return d.b_mode_; }
  static int32_t mode(const PK36& d) { return d.b_mode_; }
  static const std::map<std::string, std::string>& alarm_ids(const PK36& d) { return d.alarm_ids_; }
  static const std::map<std::string, std::string>& signal_names(const PK36& d) {
    return d.signal_names_;
  }
  static const Json::Value& snapshot(const PK36& d) { return d.snapshot_; }
  static const boost::posix_time::ptime& snapshot_time(const PK36& d) { return d.snapshot_time_; }
  // The device's locks, for tests that check none is left held.
  static std::mutex& snapshot_mutex(PK36& d) { return d.snapshot_mutex_; }
  static std::mutex& record_mutex(PK36& d) { return d.record_mutex_; }
  static int32_t& write_result(PK36& d) { return d.write_result_; }
  static int32_t write_result(const PK36& d) { return d.write_result_; }
  static int32_t& write_expect(PK36& d) { return d.write_expect_; }
  static int32_t write_expect(const PK36& d) { return d.write_expect_; }
};
