#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "host_api.h"

// The device interface as the host calls it. The host finds each virtual
// operation by its slot, so the order of the virtual declarations along
// VDeviceInterface, KVXVDevice, KVXSPDevice and SPModbus is part of the
// contract and must not change.
class KVX_HOST_API VDeviceInterface {
 public:
  // slot 0
  virtual double Get_Value(unsigned int, const std::string&) const {
    throw std::out_of_range("数据未就绪");
  }
  // slot 1
  virtual int LoadFromCache(const std::string& blob) {
    // A length that does not fit an int must not wrap onto a valid one.
    if (blob.size() > static_cast<std::string::size_type>(INT32_MAX)) return 0;
    return LoadFromCache(reinterpret_cast<const unsigned char*>(blob.data()),
                         static_cast<int>(blob.size()));
  }
  // slot 2
  virtual int LoadFromCache(const unsigned char* buf, int len) = 0;
  // slot 3
  virtual uint32_t DataId() const { return data_id_; }
  // slot 4
  virtual const std::string& DeviceType() const { return device_type_; }
  // slot 5
  virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                              int& written) = 0;
  // slot 6
  virtual void RoundDone() = 0;
  // slot 7
  virtual bool UseControllerDb() { return use_controller_db_; }
  // slots 8 and 9 (complete and deleting destructor)
  virtual ~VDeviceInterface() {}

  // Read by the defaults above, so declared with them.
  uint32_t data_id_ = 0;
  std::string device_type_;
  bool use_controller_db_ = false;
};
