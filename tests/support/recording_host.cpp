/*
 * Turns each host call into one line of text and keeps the lines in a single ordered list. A call
 * goes through record, which first pulls in pending captured output, so printed lines and calls
 * stay in the order they happened. Some calls also store copies of their arguments for closer
 * checks, and some answer with results a test has set beforehand.
 */
#include "support/recording_host.h"

#include <cstring>

void RecordingHost::drain_stdout() {
  if (capture_ == nullptr) return;
  for (const std::string& line : capture_->take_lines()) events_.push_back("out: " + line);
}

void RecordingHost::record(std::string event) {
  drain_stdout();
  events_.push_back(std::move(event));
}

// Drains once more, so output printed after the last call is included. The swap leaves events_
// empty, and the next take starts from there.
std::vector<std::string> RecordingHost::take_events() {
  drain_stdout();
  std::vector<std::string> events;
  events.swap(events_);
  return events;
}

int RecordingHost::send_sp(KVXVDevice&, int data_id, const unsigned char* data, unsigned int len,
                           bool flag) {
  record("SendSP(" + std::to_string(data_id) + "," + std::to_string(len) + "," +
         (flag ? "true" : "false") + ")");
  // Copies the bytes, so the entry stays as sent even if the caller reuses its buffer.
  sent_records.emplace_back(data, data + len);
  return 0;
}

int RecordingHost::device_io_control(KVXVDevice&, int code, const void*, int in_len, void* out,
                                     int out_len, int& written) {
  record("DeviceIoControl(" + std::to_string(code) + "," + std::to_string(in_len) + "," +
         std::to_string(out_len) + ")");
  // The copy is all or nothing: with four bytes in ioctl_out and an out_len of 3, out stays
  // untouched, yet written and the result are still handed back.
  if (!ioctl_out.empty() && out != nullptr && out_len >= static_cast<int>(ioctl_out.size())) {
    std::memcpy(out, ioctl_out.data(), ioctl_out.size());
  }
  if (ioctl_sets_written) written = ioctl_written;
  return ioctl_result;
}

bool RecordingHost::batch_check(KVXVDevice& device, const std::vector<rule_value>& values) {
  record("DoBatchCheckThreshold(" + std::to_string(values.size()) + ")");
  // Taken before the result is returned, so it shows the flag as the device held it on entering
  // the check.
  alarm_pending_at_batch.push_back(device.alarm_pending_);
  batch_sizes.push_back(values.size());
  return batch_result;
}

int RecordingHost::save_history(KVXVDevice&, const unsigned char* data, unsigned int len) {
  record("SaveDeviceHistory(" + std::to_string(len) + ")");
  history.emplace_back(data, data + len);
  return 0;
}

void RecordingHost::reset(KVXSPDevice&) { record("Reset"); }

int RecordingHost::refresh_status(KVXSPDevice&) {
  record("RefreshStatus");
  return 0;
}

int RecordingHost::open_port(KVXSPDevice&) {
  record("OpenPort");
  return 0;
}

int RecordingHost::init_setting(SPModbus&, const Json::Value& settings) {
  record("InitSetting");
  settings_seen.push_back(settings);
  return init_setting_result;
}

int RecordingHost::read_registers(SPModbus&, int address, int count) {
  record("read(" + std::to_string(address) + "," + std::to_string(count) + ")");
  return 0;
}

int RecordingHost::write_register(SPModbus&, int address, int value) {
  record("write(" + std::to_string(address) + "," + std::to_string(value) + ")");
  return 0;
}

int RecordingHost::write_registers(SPModbus&, int address, int count,
                                   const unsigned short* values) {
  std::string event = "write_multi(" + std::to_string(address) + "," + std::to_string(count) + ",[";
  // Each value is copied out bytewise, so values need not be aligned. Address 93 with 1, 65535 and
  // 3 gives "write_multi(93,3,[1,65535,3])"; a count of 0 gives empty brackets.
  for (int i = 0; i < count; ++i) {
    unsigned short v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(values) + 2 * i, sizeof(v));
    event += (i ? "," : "") + std::to_string(v);
  }
  record(event + "])");
  return 0;
}
