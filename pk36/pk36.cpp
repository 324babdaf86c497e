#include "pk36/pk36.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time_types.hpp>

using pk36::CMD_WRITE_REGISTER;
using pk36::CMD_WRITE_REGISTERS;
using pk36::kEnergyBlock;
using pk36::kMainBlock;
using pk36::REQ_ENERGY_BLOCK;
using pk36::REQ_MAIN_BLOCK;
using pk36::WRITE_CONFIRMED;
using pk36::WRITE_NOT_CONFIRMED;
using pk36::WRITE_PENDING;

namespace {
// A record older than this is reported as timed out by value queries.
constexpr int64_t kMaxAgeSeconds = 60;

// The three answers of a value query, made when the library is loaded. A
// query throws a copy, which shares the message and allocates nothing, so an
// exhausted heap still gives the host the std::out_of_range it catches.
const std::out_of_range kNotReady("数据未就绪");
const std::out_of_range kTimedOut("数据已超时");
const std::out_of_range kNotSupported("不支持变量");
}  // namespace

PK36::PK36() {
  write_result_ = WRITE_PENDING;
  write_expect_ = -1;
  device_type_ = "pk36";
  baud_rate_ = 9600;
  serial_flag_ = true;
}

PK36::~PK36() {}

int PK36::InitSetting(const Json::Value& settings) {
  StoreDataId();
  return UniDataDevice::InitSetting(settings);
}

int PK36::RefreshStatus() {
  KVXSPDevice::RefreshStatus();
  request_ = REQ_MAIN_BLOCK;
  modbus_read_registers(kMainBlock.first_register, kMainBlock.count);
  return 1;
}

int PK36::process_payload(tab_type, unsigned int) {
  switch (request_) {
    case REQ_MAIN_BLOCK:
      StoreRegisters(kMainBlock.record_offset, rx_regs_, kMainBlock.count);
      request_ = REQ_ENERGY_BLOCK;
      modbus_read_registers(kEnergyBlock.first_register, kEnergyBlock.count);
      return 1;
    case REQ_ENERGY_BLOCK:
      StoreRegisters(kEnergyBlock.record_offset, rx_regs_, kEnergyBlock.count);
      RoundDone();
      return 0;
    case CMD_WRITE_REGISTER:
      write_result_ = (static_cast<int32_t>(rx_regs_[0]) == write_expect_) ? WRITE_CONFIRMED
                                                                           : WRITE_NOT_CONFIRMED;
      Reset();
      return 0;
    case CMD_WRITE_REGISTERS:
      // The host hands on the echo of a write of several registers as its
      // function code, then the number of registers written.
      write_result_ = (rx_regs_[0] == modbus::kWriteMultipleRegisters &&
                       static_cast<int32_t>(rx_regs_[1]) == write_expect_)
                          ? WRITE_CONFIRMED
                          : WRITE_NOT_CONFIRMED;
      Reset();
      return 0;
    default:
      return 1;
  }
}

double PK36::Get_Value(unsigned int, const std::string&) const {
  bool ready;
  boost::posix_time::ptime stamp;
  {
    std::lock_guard<std::mutex> lock(record_mutex_);
    ready = data_ready_;
    stamp = last_update_;
  }
  if (!ready) throw kNotReady;
  const boost::posix_time::ptime now = boost::posix_time::second_clock::local_time();
  const int64_t age = (now - stamp).total_seconds();
  if (age > kMaxAgeSeconds) throw kTimedOut;
  throw kNotSupported;
}

// The meter contributes no rule values of its own, in any mode.
void PK36::RunCheckThreshold() {}
