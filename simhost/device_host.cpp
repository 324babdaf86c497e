/*
 * Queues the Modbus requests a device makes and sends them one at a time over the line, feeding
 * each reply back so the device can ask for the next. The register operations only check ranges
 * and append to pending_; carry_out works through that queue once the device's call has returned.
 * A round counts as completed when send_sp ran during it, which shows as a change in
 * counters_.sendsp. Failures go through fail, which records the reason and resets the device.
 */
#include "simhost/device_host.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "host/modbus_protocol.h"

namespace simhost {

namespace {
// More exchanges than a round takes: a device that keeps asking is stopped.
constexpr int kMaxExchangesPerCall = 16;
// Compared with address + count - 1: one register at 65535 passes, two from 65535 reach 65536 and
// are refused.
constexpr int kLastRegister = 0xFFFF;
}  // namespace

std::vector<uint16_t> reply_registers(const Request& request, const Reply& reply) {
  switch (request.kind) {
    case Request::Kind::kRead:
      return reply.registers;
    case Request::Kind::kWriteOne:
      return {reply.echo_value};
    case Request::Kind::kWriteMany:
      return {modbus::kWriteMultipleRegisters, reply.echo_value};
  }
  return {};
}

DeviceHost::DeviceHost(std::unique_ptr<SPModbus> device, Transport& line, int slave)
    : device_(std::move(device)), line_(line), slave_(slave) {
  attach(*device_, this);
}

DeviceHost::~DeviceHost() {
  // Detached before the device is destroyed, so a host operation called from its destructor does
  // not reach this half-destroyed object.
  attach(*device_, nullptr);
  device_.reset();
}

void DeviceHost::configure(std::optional<uint32_t> data_id, const Json::Value& settings) {
  if (data_id) device_->data_id_ = *data_id;
  device_->InitSetting(settings);
}

bool DeviceHost::poll_round() {
  ++counters_.rounds;
  round_reads_.clear();
  const long sendsp_before = counters_.sendsp;
  device_->RefreshStatus();
  const bool exchanged = carry_out();
  if (exchanged && counters_.sendsp == sendsp_before) {
    last_error_ = "the round ended without a record";
    last_exception_ = 0;
    last_failure_kind_ = ReplyKind::kOk;
  }
  const bool completed = exchanged && counters_.sendsp > sendsp_before;
  if (completed) {
    ++counters_.completed;
  } else if (!exchanged && last_interrupted_) {
    // Takes back the increment made on entry: a stop in the fifth round leaves rounds at 4 and
    // adds 1 to interrupted. last_interrupted_ is current here, because carry_out returns false
    // only after fail has set it.
    --counters_.rounds;
    ++counters_.interrupted;
  } else {
    ++counters_.failed;
  }
  return completed;
}

void DeviceHost::replace_device(std::unique_ptr<SPModbus> device) {
  // The old device is detached first because the assignment below destroys it. Counters and the
  // last record carry over to the new one.
  attach(*device_, nullptr);
  device_ = std::move(device);
  attach(*device_, this);
}

bool DeviceHost::load_record(const std::vector<unsigned char>& record) {
  ++counters_.rounds;
  const long sendsp_before = counters_.sendsp;
  const int taken = device_->LoadFromCache(record.data(), static_cast<int>(record.size()));
  const bool completed = taken == 1 && counters_.sendsp > sendsp_before;
  if (completed) {
    ++counters_.completed;
  } else {
    ++counters_.failed;
    last_error_ = "the device did not take the record";
    last_exception_ = 0;
    last_failure_kind_ = ReplyKind::kOk;
  }
  return completed;
}

int DeviceHost::control(int code, const void* in, int in_len, void* out, int out_len, int& written,
                        bool* exchange_failed) {
  const int result = device_->DeviceIoControl(code, in, in_len, out, out_len, written);
  // The command's result is already fixed when its exchanges run, so their failure shows only
  // through exchange_failed.
  const bool ok = carry_out();
  if (exchange_failed != nullptr) *exchange_failed = !ok;
  return result;
}

bool DeviceHost::carry_out() {
  for (int done = 0; !pending_.empty(); ++done) {
    // Tested with a request still queued: sixteen exchanges that empty the queue succeed, a
    // seventeenth request fails the call.
    if (done == kMaxExchangesPerCall) {
      ++counters_.errors;
      fail("the device asked for more than " + std::to_string(kMaxExchangesPerCall) +
           " exchanges in a row");
      return false;
    }
    const Request request = std::move(pending_.front());
    pending_.pop_front();
    const auto started = std::chrono::steady_clock::now();
    const Reply reply = line_.exchange(slave_, request);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    if (observer_) observer_(*this, request, reply, took.count());
    if (reply.ok && request.kind == Request::Kind::kRead) {
      round_reads_.push_back({request.address, reply.registers});
    } else if (reply.ok) {
      last_echo_address_ = reply.echo_address;
      last_echo_value_ = reply.echo_value;
    }
    if (reply.reconnected) ++counters_.reconnects;
    // The first sending failed, though the device never hears of it.
    if (reply.resent) ++counters_.errors;
    if (!reply.ok) {
      // A stop asked for by the person is not the meter's failure.
      if (!reply.interrupted) ++counters_.errors;
      fail(request, reply);
      return false;
    }
    // The device may queue its next request in here, which the loop condition then picks up.
    deliver(reply_registers(request, reply));
    if (between_replies_) between_replies_();
  }
  return true;
}

void DeviceHost::deliver(const std::vector<uint16_t>& registers) {
  deliver_reply(*device_, registers.data(), registers.size());
}

void DeviceHost::fail(const Request& request, const Reply& reply) {
  // Must come first: the overload taking a string clears the three fields set below.
  fail(request.describe() + ": " + reply.error);
  last_exception_ = reply.exception;
  last_failure_kind_ = reply.kind;
  last_interrupted_ = reply.interrupted;
}

void DeviceHost::fail(const std::string& why) {
  pending_.clear();
  last_error_ = why;
  last_exception_ = 0;
  last_failure_kind_ = ReplyKind::kOk;
  last_interrupted_ = false;
  device_->on_error();
  device_->Reset();
}

int DeviceHost::send_sp(KVXVDevice&, int, const unsigned char* data, unsigned int len, bool) {
  ++counters_.sendsp;
  // Copied, since the data belongs to the caller; the next record overwrites it.
  last_record_.assign(data, data + len);
  return 0;
}

int DeviceHost::save_history(KVXVDevice&, const unsigned char*, unsigned int) {
  ++counters_.history;
  return 0;
}

void DeviceHost::reset(KVXSPDevice&) {}

int DeviceHost::read_registers(SPModbus&, int address, int count) {
  if (address < 0 || count < 1 || count > SPModbus::kMaxReadRegisters ||
      address + count - 1 > kLastRegister) {
    return -1;
  }
  pending_.push_back(Request::read(address, count));
  return 0;
}

int DeviceHost::write_register(SPModbus&, int address, int value) {
  // The value is checked before the cast, which would turn 65536 into 0.
  if (address < 0 || address > kLastRegister || value < 0 || value > 0xFFFF) return -1;
  pending_.push_back(Request::write_one(address, static_cast<uint16_t>(value)));
  return 0;
}

int DeviceHost::write_registers(SPModbus&, int address, int count, const unsigned short* values) {
  if (address < 0 || count < 1 || count > modbus::kMaxWriteRegisters ||
      address + count - 1 > kLastRegister || values == nullptr) {
    return -1;
  }
  // The values may sit unaligned in the caller's buffer.
  std::vector<uint16_t> copy(static_cast<std::size_t>(count));
  std::memcpy(copy.data(), values, copy.size() * sizeof(uint16_t));
  // The request owns its values because it is sent after this call returns, when the caller's
  // buffer may be gone.
  pending_.push_back(Request::write_many(address, std::move(copy)));
  return 0;
}

}  // namespace simhost
