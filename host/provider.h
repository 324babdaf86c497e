#pragma once

#include "host_api.h"

class KVXSPDevice;

// Root of every factory the host can receive from a plug-in.
class KVX_HOST_API Provider {
 public:
  Provider() {}
  virtual ~Provider() {}
};

// Factory for serial-port devices. The caller owns the device it returns and
// destroys it through the virtual destructor.
class KVX_HOST_API KVXSPDeviceProvider : public Provider {
 public:
  KVXSPDeviceProvider() {}
  ~KVXSPDeviceProvider() override {}
  virtual KVXSPDevice* create() const = 0;
};
