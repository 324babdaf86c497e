#include "pk36_poll/base/response_times.h"

#include <algorithm>
#include <cmath>

namespace pk36poll {

namespace {

// Bins from 10 us to 1,000 s, each 1 % wider than the one before; a time
// outside falls in the first or the last.
constexpr double kLowestMs = 0.01;
constexpr double kHighestMs = 1e6;
constexpr double kBinRatio = 1.01;

std::size_t bin_count() {
  static const auto bins =
      static_cast<std::size_t>(std::ceil(std::log(kHighestMs / kLowestMs) / std::log(kBinRatio)));
  return bins;
}

std::size_t bin_of(double ms) {
  // Also a NaN, which fails every comparison: the first bin.
  if (!(ms > kLowestMs)) return 0;
  const double at = std::log(ms / kLowestMs) / std::log(kBinRatio);
  return std::min(static_cast<std::size_t>(at), bin_count() - 1);
}

double middle_of(std::size_t bin) {
  return kLowestMs * std::pow(kBinRatio, static_cast<double>(bin) + 0.5);
}

}  // namespace

void ResponseTimes::add(double ms) {
  min_ = count_ == 0 ? ms : std::min(min_, ms);
  max_ = count_ == 0 ? ms : std::max(max_, ms);
  ++count_;
  if (bins_.empty()) {
    exact_.push_back(ms);
    if (exact_.size() > kExactTimes) to_bins();
    return;
  }
  ++bins_[bin_of(ms)];
}

void ResponseTimes::to_bins() {
  bins_.assign(bin_count(), 0);
  for (double ms : exact_) ++bins_[bin_of(ms)];
  exact_.clear();
  exact_.shrink_to_fit();
}

double ResponseTimes::median() const {
  if (count_ == 0) return 0;
  if (bins_.empty()) {
    std::vector<double> sorted = exact_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  // The bin that holds the middle time (the lower of the two middle ones).
  const std::size_t wanted = (count_ - 1) / 2;
  std::size_t seen = 0;
  for (std::size_t bin = 0; bin < bins_.size(); ++bin) {
    seen += bins_[bin];
    if (seen > wanted) return std::clamp(middle_of(bin), min_, max_);
  }
  return max_;
}

}  // namespace pk36poll
