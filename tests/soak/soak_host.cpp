/*
 * Checks each delivered reply by comparing the record counters before and after the base class
 * handles it.
 */
#include "soak/soak_host.h"

#include "pk36/control_codes.h"

namespace soak {

void SoakHost::deliver(const std::vector<uint16_t>& registers) {
  // Read before the base call, which may change request_.
  const bool completes_round = device().request_ == pk36::REQ_ENERGY_BLOCK;
  const long records = counters().sendsp;
  const long history = counters().history;
  simhost::DeviceHost::deliver(registers);
  const long expected = completes_round ? 1 : 0;
  if (counters().sendsp - records != expected || counters().history - history != expected) {
    ++checks_.broken;
  }
  checks_.completed += expected;
}

}  // namespace soak
