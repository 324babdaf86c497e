#pragma once

#include <functional>
#include <string>
#include <vector>

// Every measured operation and every floor, shared by the timing benchmarks
// (pk36_bench) and the counting driver (pk36_figures), so both measure the
// same bodies.
namespace bench {

struct Case {
  const char* name;
  const char* what;
  // Iterations of one counted run (instructions and allocations per operation
  // are the run's totals over this).
  int iterations;
  // Sets up the state and returns one iteration's body.
  std::function<std::function<void()>()> make;
};

const std::vector<Case>& cases();

// Calls of a body before any is measured.
constexpr int kWarmUp = 3;
// Devices polled in turn by the round_1000 cases.
constexpr int kManyDevices = 1000;
// Threshold entries of the InitSetting cases.
constexpr int kThresholdEntries = 50;

}  // namespace bench
