#include "soak/soak_host.h"

#include <cstring>
#include <utility>

#include "pk36/register_map.h"
#include "pk36_poll/device_host.h"

namespace soak {

using pk36poll::Request;

SoakHost::SoakHost(SPModbus& device, pk36poll::Transport& line, int slave)
    : device_(device), line_(line), slave_(slave) {
  simhost::attach(device_, this);
}

SoakHost::~SoakHost() { simhost::attach(device_, nullptr); }

bool SoakHost::carry_out(const std::function<void()>& between) {
  while (!pending_.empty()) {
    const Request request = std::move(pending_.front());
    pending_.pop_front();
    const pk36poll::Reply reply = line_.exchange(slave_, request);
    if (!reply.ok) {
      pending_.clear();
      ++counts_.errors;
      device_.on_error();
      device_.Reset();
      return false;
    }
    deliver(pk36poll::reply_registers(request, reply));
    if (between) between();
  }
  return true;
}

void SoakHost::deliver(const std::vector<uint16_t>& registers) {
  const bool completes_round = device_.request_ == pk36::REQ_ENERGY_BLOCK;
  const long records = counts_.records;
  const long history = counts_.history;
  simhost::deliver_reply(device_, registers.data(), registers.size());
  const long expected = completes_round ? 1 : 0;
  if (counts_.records - records != expected || counts_.history - history != expected) {
    ++counts_.broken;
  }
  counts_.completed += expected;
}

int SoakHost::send_sp(KVXVDevice&, int, const unsigned char*, unsigned int, bool) {
  ++counts_.records;
  return 0;
}

int SoakHost::save_history(KVXVDevice&, const unsigned char*, unsigned int) {
  ++counts_.history;
  return 0;
}

int SoakHost::read_registers(SPModbus&, int address, int count) {
  pending_.push_back(Request::read(address, count));
  return 0;
}

int SoakHost::write_register(SPModbus&, int address, int value) {
  pending_.push_back(Request::write_one(address, static_cast<uint16_t>(value)));
  return 0;
}

int SoakHost::write_registers(SPModbus&, int address, int count, const unsigned short* values) {
  // The values may sit unaligned in the caller's buffer.
  std::vector<uint16_t> copy(static_cast<std::size_t>(count));
  std::memcpy(copy.data(), values, copy.size() * sizeof(uint16_t));
  pending_.push_back(Request::write_many(address, std::move(copy)));
  return 0;
}

}  // namespace soak
