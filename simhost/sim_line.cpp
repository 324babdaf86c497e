/*
 * Plays a Modbus line in memory: exchange finds the addressed meter, has it answer, then may
 * replace that answer with a simulated timeout drawn from rng_.
 */
#include "simhost/sim_line.h"

namespace pk36poll {

SimulatedLine::SimulatedLine(const std::vector<int>& slaves, double fault_rate, unsigned seed,
                             TimeoutPolicy timeouts)
    : fault_(fault_rate), rng_(seed), timeouts_(std::move(timeouts)) {
  // The slave number is part of the seed, so meters on one line differ: seed 1 and slave 7 give
  // 7926.
  for (int slave : slaves)
    meters_.emplace(slave, SimMeter(seed * 7919u + static_cast<unsigned>(slave)));
}

Reply SimulatedLine::exchange(int slave, const Request& request) {
  auto meter = meters_.find(slave);
  if (meter == meters_.end()) return no_answer(request, "no meter at this address");
  // The meter acts before the fault is drawn, so a write takes effect even when its reply is then
  // reported lost.
  const Reply reply = answer(meter->second, request);
  if (!fault_(rng_)) return reply;
  return no_answer(request, dropped_(rng_) ? "simulated: reply lost" : "simulated: reply too late");
}

Reply SimulatedLine::answer(SimMeter& meter, const Request& request) {
  switch (request.kind) {
    case Request::Kind::kRead:
      return meter.read(request.address, request.count);
    case Request::Kind::kWriteOne:
      return meter.write_one(request.address, request.values.at(0));
    case Request::Kind::kWriteMany:
      return meter.write_many(request.address, request.values);
  }
  return Reply::failure("unknown request");
}

Reply SimulatedLine::no_answer(const Request& request, const std::string& why) const {
  return Reply::failure("no answer within " + std::to_string(timeouts_.ms_for(request)) + " ms (" +
                        why + ")");
}

}  // namespace pk36poll
