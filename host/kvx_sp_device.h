#pragma once

#include <cstdint>
#include <memory>

#include <json/value.h>

#include "enum_parity.h"
#include "host_api.h"
#include "kvx_vdevice.h"

// A device on one of the host's serial ports.
class KVX_HOST_API KVXSPDevice : public KVXVDevice {
 public:
  KVXSPDevice();
  ~KVXSPDevice() override;

  void Reset() override;
  int Init(std::weak_ptr<KVXController> controller, unsigned int index,
           const Json::Value& setting) override;

  // slot 23
  virtual int RefreshStatus();
  // slot 24
  virtual int process(unsigned char* frame, unsigned int len) = 0;
  // slot 25
  virtual bool IsProcessing();
  // slot 26
  virtual bool IsStalled();
  // slot 27
  virtual int SendData(const unsigned char* data, unsigned int len);
  // slot 28
  virtual int SendParityData(const unsigned char* data, unsigned int len, EnumParity parity);
  // slot 29
  virtual int OpenPort();
  // slot 30
  virtual int ClosePort();

  // The port's settings, which the device sets in its constructor; kept with
  // the port operations, the only class here that has a port.
  bool serial_flag_ = false;
  int32_t baud_rate_ = 0;
};
