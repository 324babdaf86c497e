#pragma once

#include <cstdint>
#include <cstdio>

#include <json/value.h>

#include "host_api.h"
#include "kvx_sp_device.h"
#include "modbus_protocol.h"

// A Modbus master device on a serial port. The host frames and decodes the
// exchanges; the device sees decoded registers in rx_regs_ and is called
// back through process_payload.
class KVX_HOST_API SPModbus : public KVXSPDevice {
 public:
  typedef int32_t tab_type;

  // Length of rx_regs_, which the host's declaration fixes: the most
  // registers one Modbus read can return, so any decoded reply fits.
  static constexpr int kMaxReadRegisters = modbus::kMaxReadRegisters;

  SPModbus();
  ~SPModbus() override;

  int InitSetting(const Json::Value& setting) override;
  int process(unsigned char* frame, unsigned int len) override;

  // slot 31
  virtual int process_payload(tab_type table, unsigned int count) = 0;
  // slot 32
  virtual int on_error() {
    std::fputs("SPModbus get error\n", stdout);
    std::fflush(stdout);
    return 0;
  }

  int modbus_read_registers(int address, int count);
  int modbus_write_register(int address, int value);
  int modbus_write_registers(int address, int count, const unsigned short* values);

  // The code of the exchange under way, and the registers of its reply.
  tab_type request_ = 0;
  uint16_t rx_regs_[kMaxReadRegisters] = {};
};
