/*
 * Turns the time a late reply took into a time-out to suggest, and words the advice around it.
 */
#include "pk36_poll/line/line.h"

#include <cmath>

#include "pk36_poll/base/printf_text.h"

namespace pk36poll {

namespace {

// A late reply's suggested time-out: its time, a margin, rounded up.
constexpr double kLateMarginMs = 50.0;
constexpr double kTimeoutStepMs = 100.0;

}  // namespace

int timeout_for_ms(double after_ms) {
  // 412 ms becomes 462 and rounds up to 500; 450 gives exactly 500, and 451 already gives 600.
  const double ms = after_ms + kLateMarginMs;
  return static_cast<int>(std::ceil(ms / kTimeoutStepMs) * kTimeoutStepMs);
}

std::string late_reply_text(const Line::LateReply& late, bool tcp) {
  const std::string who = (tcp ? "unit " : "slave ") + std::to_string(late.slave);
  const std::string raise =
      "set --timeout " + std::to_string(timeout_for_ms(late.after_ms)) + " or more";
  if (!late.waiting) return who + printf_text(" answered after %.0f ms: ", late.after_ms) + raise;
  // The format opens a bracket that the text after raise closes, so both must change together.
  return who +
         printf_text(
             " answered late: its reply was waiting before the next request, %.0f ms "
             "after its own (",
             late.after_ms) +
         raise + ", or see when it answers with --trace --interval 0)";
}

}  // namespace pk36poll
