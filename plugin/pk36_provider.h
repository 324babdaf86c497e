/*
 * Declares the provider through which the host obtains KVXSPDevice objects.
 */
#pragma once

#include "host/provider.h"

class PK36Provider : public KVXSPDeviceProvider {
 public:
  ~PK36Provider() override {}
  KVXSPDevice* create() const override;
};
