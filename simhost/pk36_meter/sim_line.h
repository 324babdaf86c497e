#pragma once

#include <map>
#include <random>
#include <string>
#include <vector>

#include "simhost/line_timing.h"
#include "simhost/pk36_meter/sim_meter.h"
#include "simhost/transport.h"

// A simulated bus with one simulated meter per slave address. The line takes
// no time. It can lose replies: with the fault rate's probability an
// exchange's reply is dropped or comes after the time-out, half of each; the
// meter has carried out the request either way, as a real one would have.
// Faults are drawn from their own seeded generator, so a run repeats.
namespace simhost {

class SimulatedLine : public Transport {
 public:
  // The time-outs are those of the line it stands for; they show in the
  // errors only, since nothing is waited for.
  SimulatedLine(const std::vector<int>& slaves, double fault_rate, unsigned seed,
                TimeoutPolicy timeouts);

  Reply exchange(int slave, const Request& request) override;
  std::string name() const override { return "simulated meter"; }

 private:
  Reply no_answer(const Request& request, const std::string& why) const;

  std::map<int, SimMeter> meters_;
  std::bernoulli_distribution fault_;
  std::bernoulli_distribution dropped_{0.5};
  std::mt19937 rng_;
  TimeoutPolicy timeouts_;
};

}  // namespace simhost
