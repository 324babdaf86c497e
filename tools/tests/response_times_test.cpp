/*
 * Feeds ResponseTimes series of times and compares its count, least, median and greatest with
 * figures worked out from the whole list. The runs go from none, through the boundary at
 * kExactTimes, to five times that and one more, because the median is held to equality up to the
 * boundary and to a tolerance past it. A last test mixes in values that are no response times and
 * checks that they are counted without moving the median.
 */
#include "pk36_poll/base/response_times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pk36poll {
namespace {

// Sorts its own copy, so the caller's order stays. The list must not be empty. An even count takes
// the mean of the middle two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double exact_median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

TEST(ResponseTimes, NoneGivesZeroes) {
  const ResponseTimes none;
  EXPECT_EQ(none.count(), 0u);
  EXPECT_EQ(none.min(), 0);
  EXPECT_EQ(none.median(), 0);
  EXPECT_EQ(none.max(), 0);
}

TEST(ResponseTimes, AShortRunsMedianIsExact) {
  const std::vector<std::vector<double>> runs = {
      {12.5}, {3, 1, 2}, {4, 1, 3, 2}, {7, 7, 7, 7.25}, std::vector<double>(ResponseTimes::kExactTimes, 9)};
  for (const auto& run : runs) {
    ResponseTimes times;
    for (double ms : run) times.add(ms);
    SCOPED_TRACE(run.size());
    EXPECT_EQ(times.count(), run.size());
    EXPECT_EQ(times.median(), exact_median(run));
    EXPECT_EQ(times.min(), *std::min_element(run.begin(), run.end()));
    EXPECT_EQ(times.max(), *std::max_element(run.begin(), run.end()));
  }
}

// Past the exact ones the median comes from the bins: within half a percent,
// whatever the times' spread, and the least and the most stay exact.
TEST(ResponseTimes, ALongRunsMedianIsWithinHalfAPercent) {
  struct Spread {
    std::string name;
    std::function<double(std::size_t)> ms;
  };
  const std::vector<Spread> spreads = {
      {"one time", [](std::size_t) { return 31.7; }},
      {"even spread", [](std::size_t i) { return 1 + static_cast<double>(i % 1000) / 10; }},
      {"fast meter, a slow tail", [](std::size_t i) { return i % 50 == 0 ? 950.0 : 4.4 + (i % 7) * 0.01; }},
      {"below the bins", [](std::size_t i) { return 0.001 * static_cast<double>(i % 3); }},
      {"above the bins", [](std::size_t i) { return 2e6 + static_cast<double>(i); }},
  };
  const std::size_t n = 5 * ResponseTimes::kExactTimes + 1;
  for (const Spread& spread : spreads) {
    SCOPED_TRACE(spread.name);
    ResponseTimes times;
    std::vector<double> all;
    for (std::size_t i = 0; i < n; ++i) {
      times.add(spread.ms(i));
      all.push_back(spread.ms(i));
    }
    EXPECT_EQ(times.count(), n);
    EXPECT_EQ(times.min(), *std::min_element(all.begin(), all.end()));
    EXPECT_EQ(times.max(), *std::max_element(all.begin(), all.end()));
    const double exact = exact_median(all);
    EXPECT_GE(times.median(), times.min());
    EXPECT_LE(times.median(), times.max());
    // Outside this range the median has only to lie between the least and the greatest: "below the
    // bins" has 0.001, "above the bins" at least 2e6.
    if (exact >= 0.01 && exact <= 1e6) {
      EXPECT_NEAR(times.median(), exact, exact * 0.005);
    }
  }
}

TEST(ResponseTimes, ATimeThatIsNoNumberCountsWithoutHarm) {
  ResponseTimes times;
  // The <= adds one time more than kExactTimes, so the exact stage is over before the three odd
  // values come.
  for (std::size_t i = 0; i <= ResponseTimes::kExactTimes; ++i) times.add(5);
  times.add(std::numeric_limits<double>::quiet_NaN());
  times.add(-3);
  times.add(std::numeric_limits<double>::infinity());
  EXPECT_EQ(times.count(), ResponseTimes::kExactTimes + 4);
  EXPECT_NEAR(times.median(), 5, 5 * 0.005);
}

}  // namespace
}  // namespace pk36poll
