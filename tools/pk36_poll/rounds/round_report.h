#pragma once

#include "pk36_poll/rounds/round.h"

// What becomes of each round; the output modes implement it, the poll loop
// and a replay tell it.
namespace pk36poll {

class RoundReport {
 public:
  virtual ~RoundReport() = default;
  virtual void round_completed(const Round& round) = 0;
  virtual void round_failed(const Round& round) = 0;
  // How far it reads the rounds it is told of.
  virtual RoundDetail detail() const { return RoundDetail::kValues; }
  // A round of this slave is about to start.
  virtual void round_started(int /*slave*/) {}
  // A replayed record the device did not take, which counts as a failed
  // round; the replay names it itself.
  virtual void record_refused(int /*slave*/, const simhost::HostCounters& /*counters*/) {}
  // Every slave has had its round.
  virtual void sweep_done() {}
  // The terminal changed size while waiting for the next round.
  virtual void redraw() {}
  // Keys: polling paused or resumed; the next slave to be shown.
  virtual void paused(bool) {}
  virtual void next_slave() {}
};

}  // namespace pk36poll
