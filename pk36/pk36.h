#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <json/value.h>

#include "host/sp_modbus.h"
#include "pk36/control_codes.h"
#include "pk36/pk36_data.h"
#include "pk36/register_map.h"
#include "unidata/unidata_device.h"
#include "unidata/unidata_init_setting.h"

// The PK36 three-phase meter: a two-read poll round, register writes with a
// confirmation, and a JSON snapshot of its scaled values.
class PK36 : public UniDataDevice<PK36_Data_t, SPModbus, pk36::kDataId> {
 public:
  PK36();
  ~PK36() override;

  double Get_Value(unsigned int index, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                      int& written) override;
  int InitSetting(const Json::Value& settings) override;
  int RefreshStatus() override;
  int process_payload(tab_type table, unsigned int count) override;
  void RunCheckThreshold() override;

 private:
  friend struct DeviceInternals;  // the test suites' view (testing/)

  // Outcome of the last register write, a pk36::WriteResult.
  int32_t write_result_ = pk36::WRITE_PENDING;
  // What the meter's reply must carry: the value (one register) or the
  // number of registers written.
  int32_t write_expect_ = -1;

  // The snapshot's compact text, and the snapshot object itself, each
  // rebuilt first when the record has moved. Both take snapshot_mutex_; the
  // object is handed out for reading after it is released.
  std::string SnapshotText();
  const Json::Value* SnapshotObject();
  // The rebuild; its caller holds snapshot_mutex_ and shows it by the guard.
  void RefreshSnapshot(const std::lock_guard<std::mutex>& snapshot_lock);
  void StartExchange(int code);
  int WriteRegister(const void* in, int in_len);
  int WriteRegisters(const void* in, int in_len);
  int SignalId(const void* in, int in_len, void* out, int out_len, int& written);
  int GetSnapshot(void* out, int out_len, int& written);
  int GetSnapshotRef(void* out, int out_len, int& written);
  int ReportWriteResult(int code, const void* in, int in_len, void* out, int out_len, int& written);
};
