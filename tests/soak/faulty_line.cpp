/*
 * Passes requests for its slave to the simulated meter, then lets one random draw decide whether
 * the reply is lost, held in late_, damaged or returned intact.
 */
#include "soak/faulty_line.h"

#include <utility>

namespace soak {

using simhost::Reply;
using simhost::Request;

FaultyLine::FaultyLine(int slave, FaultRates rates, unsigned seed)
    : slave_(slave), meter_(seed), rates_(rates), rng_(seed) {}

simhost::Reply FaultyLine::exchange(int slave, const simhost::Request& request) {
  ++counts_.exchanges;
  if (slave != slave_) return simhost::Reply::failure("no meter at this address");
  // The meter carries out every request, whatever then becomes of its reply.
  simhost::Reply reply = meter_.answer(request);
  if (late_) {
    // Last exchange's reply, arriving now: the host takes it for this one's.
    ++counts_.stale;
    reply = std::move(*late_);
    // Moving from late_ leaves it engaged; without the reset every later exchange would take this
    // branch.
    late_.reset();
    return reply;
  }
  const double r = roll_(rng_);
  if (r < rates_.dropped) {
    ++counts_.dropped;
    return simhost::Reply::failure("simulated: reply lost");
  }
  // The rates are stacked bands: by default r = 0.03 lands here, r = 0.05 in the damaged one.
  if (r < rates_.dropped + rates_.late) {
    ++counts_.late;
    late_ = std::move(reply);
    return simhost::Reply::failure("simulated: reply too late");
  }
  if (r < rates_.dropped + rates_.late + rates_.damaged) return damage(std::move(reply));
  return reply;
}

simhost::Reply FaultyLine::damage(simhost::Reply reply) {
  if (!reply.ok) return reply;
  ++counts_.damaged;
  if (!reply.registers.empty()) {
    // Always at least one register short: 8 become 0 to 7.
    std::uniform_int_distribution<std::size_t> keep(0, reply.registers.size() - 1);
    reply.registers.resize(keep(rng_));
  } else {
    // 65535 wraps to 0, so the echo still differs.
    reply.echo_value = static_cast<uint16_t>(reply.echo_value + 1);
  }
  return reply;
}

}  // namespace soak
