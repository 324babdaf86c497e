#pragma once

#include <map>
#include <optional>
#include <random>

#include "simhost/pk36_meter/sim_meter.h"
#include "simhost/transport.h"

// The stand-in host's simulated meter on a line that misbehaves: a reply is
// dropped, comes too late (and is then taken as the answer to the next
// exchange, a reply that does not fit its request), or arrives damaged (a
// read with too few registers, a write echo with the wrong value). Faults
// are drawn from a seeded generator, so a run repeats.
namespace soak {

struct FaultRates {
  double dropped = 0.02;
  double late = 0.02;
  double damaged = 0.02;
};

struct LineCounts {
  long exchanges = 0;
  long dropped = 0;
  long late = 0;
  long stale = 0;  // a late reply taken as the next exchange's
  long damaged = 0;
};

class FaultyLine : public simhost::Transport {
 public:
  FaultyLine(int slave, FaultRates rates, unsigned seed);

  simhost::Reply exchange(int slave, const simhost::Request& request) override;
  std::string name() const override { return "faulty simulated meter"; }

  const LineCounts& counts() const { return counts_; }

 private:
  simhost::Reply damage(simhost::Reply reply);

  int slave_;
  simhost::SimMeter meter_;
  FaultRates rates_;
  std::mt19937 rng_;
  std::uniform_real_distribution<double> roll_{0.0, 1.0};
  std::optional<simhost::Reply> late_;
  LineCounts counts_;
};

}  // namespace soak
