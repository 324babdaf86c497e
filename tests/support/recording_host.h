#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "probes/stdout_capture.h"
#include "simhost/host_observer.h"

// A host observer that writes every host call down, in order, as a short
// text event, with the plug-in's standard output lines merged in where they
// appeared ("out: ..."). Results of the calls a test may steer are fields.
class RecordingHost : public simhost::HostObserver {
 public:
  explicit RecordingHost(StdoutCapture* capture = nullptr) : capture_(capture) {}

  // Results the host hands back.
  int init_setting_result = 0;
  bool batch_result = false;
  int ioctl_result = 0;
  // What the base DeviceIoControl writes: bytes into out (when they fit) and
  // a value into written (when set).
  std::vector<unsigned char> ioctl_out;
  bool ioctl_sets_written = false;
  int ioctl_written = 0;

  // What the host received.
  std::vector<std::vector<unsigned char>> sent_records;
  std::vector<std::vector<unsigned char>> history;
  std::vector<Json::Value> settings_seen;
  std::vector<bool> alarm_pending_at_batch;
  std::vector<std::size_t> batch_sizes;

  // The events so far (standard output included); clears them.
  std::vector<std::string> take_events();

  int send_sp(KVXVDevice&, int data_id, const unsigned char* data, unsigned int len,
              bool flag) override;
  int device_io_control(KVXVDevice&, int code, const void* in, int in_len, void* out, int out_len,
                        int& written) override;
  bool batch_check(KVXVDevice& device, const std::vector<rule_value>& values) override;
  int save_history(KVXVDevice&, const unsigned char* data, unsigned int len) override;
  void reset(KVXSPDevice&) override;
  int refresh_status(KVXSPDevice&) override;
  int open_port(KVXSPDevice&) override;
  int init_setting(SPModbus&, const Json::Value& settings) override;
  int read_registers(SPModbus&, int address, int count) override;
  int write_register(SPModbus&, int address, int value) override;
  int write_registers(SPModbus&, int address, int count, const unsigned short* values) override;

 private:
  void record(std::string event);
  void drain_stdout();

  StdoutCapture* capture_;
  std::vector<std::string> events_;
};
