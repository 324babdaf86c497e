/*
 * Answers from the addressed meter's state, then draws whether the caller sees the reply or a
 * failure.
 */
#include "simhost/pk36_meter/sim_line.h"

namespace simhost {

SimulatedLine::SimulatedLine(const std::vector<int>& slaves, double fault_rate, unsigned seed,
                             TimeoutPolicy timeouts)
    : fault_(fault_rate), rng_(seed), timeouts_(std::move(timeouts)) {
  // A repeated address keeps its first meter, as emplace never overwrites.
  for (int slave : slaves)
    meters_.emplace(slave, SimMeter(seed * 7919u + static_cast<unsigned>(slave)));
}

Reply SimulatedLine::exchange(int slave, const Request& request) {
  auto meter = meters_.find(slave);
  // Returns before the fault draw, so unknown addresses don't shift the fault sequence.
  if (meter == meters_.end()) return no_answer(request, "no meter at this address");
  const Reply reply = meter->second.answer(request);
  if (!fault_(rng_)) return reply;
  return no_answer(request, dropped_(rng_) ? "simulated: reply lost" : "simulated: reply too late");
}

// Late replies are kSilent too; only the text differs.
Reply SimulatedLine::no_answer(const Request& request, const std::string& why) const {
  return Reply::failure(
      "no answer within " + std::to_string(timeouts_.ms_for(request)) + " ms (" + why + ")",
      ReplyKind::kSilent);
}

}  // namespace simhost
