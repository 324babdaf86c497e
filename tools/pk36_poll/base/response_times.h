#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pk36poll {

// The least, the median and the most of a run's response times, in memory
// that does not grow with the run: a poll left running for weeks answers
// millions of times. The first kExactTimes are kept as they are, so a short
// run's median is exact; after them each time only counts in a bin 1 % wide,
// and the median is that bin's middle (within half a percent of the exact
// one). The least and the most stay exact.
class ResponseTimes {
 public:
  static constexpr std::size_t kExactTimes = 4096;

  void add(double ms);
  std::size_t count() const { return count_; }
  // Of the times added; 0 when there is none.
  double min() const { return count_ != 0 ? min_ : 0; }
  double max() const { return count_ != 0 ? max_ : 0; }
  double median() const;

 private:
  void to_bins();

  std::size_t count_ = 0;
  double min_ = 0;
  double max_ = 0;
  std::vector<double> exact_;   // until there are more than kExactTimes
  std::vector<uint32_t> bins_;  // after: how many times fell in each bin
};

}  // namespace pk36poll
