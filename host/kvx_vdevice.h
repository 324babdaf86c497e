#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>
#include <boost/date_time/posix_time/ptime.hpp>

#include "host_api.h"
#include "kvx_controller.h"
#include "rule_value.h"
#include "vdevice_interface.h"

// A device the host's controller runs: its data state, the threshold tables
// the host keeps for it, and the host services it calls.
class KVX_HOST_API KVXVDevice : public VDeviceInterface {
 public:
  KVXVDevice();
  ~KVXVDevice() override;

  // slot 10
  virtual void Reset() = 0;
  // slot 11
  virtual int InitV(KVXVDevice* parent, unsigned int index, const Json::Value& setting);
  // slot 12
  virtual int Init(std::weak_ptr<KVXController> controller, unsigned int index,
                   const Json::Value& setting) = 0;
  // slot 13
  virtual int InitSetting(const Json::Value& setting) = 0;
  // slot 14
  virtual bool IsSupportDevice(const std::string& type) const;
  // slot 15
  virtual std::shared_ptr<KVXVDevice> GetChildVDevice(unsigned int) {
    return std::shared_ptr<KVXVDevice>();
  }
  // slot 16
  virtual std::vector<std::shared_ptr<KVXVDevice>> GetAllChildVDevices() {
    return std::vector<std::shared_ptr<KVXVDevice>>();
  }
  // slot 17
  virtual int SendSP(int data_id, const unsigned char* data, unsigned int len, bool flag);
  // slot 18
  virtual int SendDelayData(int delay);
  // slot 19
  virtual int SendDoData(int channel, char value);
  // slot 20
  virtual int ReadDi(int channel);
  // slot 21
  virtual double ReadAi(int channel);
  // slot 22
  virtual double Get_SP_Value(unsigned int index, const std::string& name);

  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                      int& written) override;

  // Non-virtual host services.
  bool DoBatchCheckThreshold(const std::vector<rule_value>& values);
  int SaveDeviceHistory(const unsigned char* data, unsigned int len);

  // The members the plug-in reads or writes, beside the services that use
  // them. round_flag_ is 16-bit; its sign is the host's business, since the
  // plug-in only ever stores 1 in it.
  bool data_ready_ = false;
  bool alarm_pending_ = false;
  uint16_t round_flag_ = 0;
  boost::posix_time::ptime last_update_;
  std::vector<rule_value> rule_values_;
  std::map<std::string, int> threshold_levels_;
  std::map<std::string, float> threshold_values_;
};
