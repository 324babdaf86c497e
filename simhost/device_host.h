#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "host/sp_modbus.h"
#include "simhost/host_counters.h"
#include "simhost/host_observer.h"
#include "simhost/register_read.h"
#include "simhost/transport.h"
#include "unidata/settings_lines.h"

// The host's side of one device on a line: it receives the host operations
// the device calls (it is the device's observer) and carries out the Modbus
// exchanges the device asks for. An exchange is queued when asked for, even
// from inside process_payload, and carried out once that call has returned;
// its reply is handed back through process_payload. A failed exchange calls
// on_error, resets the device's exchange and drops what else was queued, so
// the round it belonged to ends without a record.
namespace simhost {

// What a device read from its settings, from the lines it prints while it
// reads them: their form and its reader are the device's own.
using DeviceSettings = settings_lines::SettingsRead;
using settings_lines::settings_from_lines;

class DeviceHost : public HostObserver {
 public:
  DeviceHost(std::unique_ptr<SPModbus> device, Transport& line, int slave);
  ~DeviceHost() override;
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  int slave() const { return slave_; }
  SPModbus& device() { return *device_; }
  const HostCounters& counters() const { return counters_; }
  // The record of the last completed round, as the device handed it over.
  const std::vector<unsigned char>& last_record() const { return last_record_; }
  // Why the last exchange or round failed ("read of 8 registers from 93: no
  // answer within 270 ms").
  const std::string& last_error() const { return last_error_; }
  // The meter's exception code when it refused the last failed exchange, else 0.
  int last_exception() const { return last_exception_; }
  // What the reply that failed the last exchange was (silent, late, ...);
  // kOk when the last failure was the device's own: a round that ended
  // without a record, a record it did not take, exchanges without end.
  ReplyKind last_failure_kind() const { return last_failure_kind_; }
  // Whether the last failed exchange was cut short by a stop signal.
  bool last_interrupted() const { return last_interrupted_; }
  // What the meter echoed to the last write it answered: the address, and
  // the value (one register) or the number of registers (several).
  uint16_t last_echo_address() const { return last_echo_address_; }
  uint16_t last_echo_value() const { return last_echo_value_; }
  // The read replies of the last poll round, also of one that failed halfway.
  const std::vector<RegisterRead>& round_reads() const { return round_reads_; }
  // Called after each exchange with its request, the reply and how long it
  // took (for a trace and response times).
  using ExchangeObserver =
      std::function<void(const DeviceHost&, const Request&, const Reply&, double elapsed_ms)>;
  void set_exchange_observer(ExchangeObserver observer) { observer_ = std::move(observer); }
  // How many bytes the last snapshot text took: the next request's buffer.
  std::size_t snapshot_size_hint = 4096;

  // What the host does before the first poll: the data id (when one is
  // given), then the settings.
  void configure(std::optional<uint32_t> data_id, const Json::Value& settings);
  // One poll round: RefreshStatus and the exchanges it leads to. True when
  // the round handed a record to the host. A round a stop signal cut short
  // counts as interrupted, not as started or failed.
  bool poll_round();
  // A new device in place of the current one (a replay gives each record
  // a device of its own, whose snapshot is built from that record alone).
  void replace_device(std::unique_ptr<SPModbus> device);
  // A recorded round handed over as the host's cache reload does. True
  // when the device took it and handed it on (SendSP).
  bool load_record(const std::vector<unsigned char>& record);
  // An I/O-control command, then the exchanges it started. Returns the
  // command's result; exchange_failed tells whether one of them failed.
  int control(int code, const void* in, int in_len, void* out, int out_len, int& written,
              bool* exchange_failed = nullptr);

  // Carries out the queued exchanges in order; after each reply the
  // between-replies call, when one is set, may make the device ask for
  // more. False when one failed.
  bool carry_out();
  void set_between_replies(std::function<void()> call) { between_replies_ = std::move(call); }

  // Host operations the device calls.
  int send_sp(KVXVDevice&, int data_id, const unsigned char* data, unsigned int len,
              bool flag) override;
  int save_history(KVXVDevice&, const unsigned char* data, unsigned int len) override;
  void reset(KVXSPDevice&) override;
  int read_registers(SPModbus&, int address, int count) override;
  int write_register(SPModbus&, int address, int value) override;
  int write_registers(SPModbus&, int address, int count, const unsigned short* values) override;

 protected:
  // Hands a reply's registers to the device (process_payload).
  virtual void deliver(const std::vector<uint16_t>& registers);

 private:
  void fail(const Request& request, const Reply& reply);
  void fail(const std::string& why);

  std::function<void()> between_replies_;
  ExchangeObserver observer_;
  std::vector<RegisterRead> round_reads_;
  uint16_t last_echo_address_ = 0;
  uint16_t last_echo_value_ = 0;
  std::unique_ptr<SPModbus> device_;
  Transport& line_;
  int slave_;
  std::deque<Request> pending_;
  HostCounters counters_;
  std::vector<unsigned char> last_record_;
  std::string last_error_;
  int last_exception_ = 0;
  ReplyKind last_failure_kind_ = ReplyKind::kOk;
  bool last_interrupted_ = false;
};

// What the host places in rx_regs_ for a reply: a read's registers; for a
// single write the written value as echoed; for a multiple write the
// function code 16, then the number of registers written.
std::vector<uint16_t> reply_registers(const Request& request, const Reply& reply);

}  // namespace simhost
