#include "host/ttime.h"

#include <atomic>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "simhost/calendar.h"

namespace {

// The flag keeps the usual path free of the lock; the record itself is
// copied under it.
std::atomic<bool> override_active{false};
std::mutex override_mutex;
ttime override_value = {};

bool overridden(ttime& out) {
  if (!override_active.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(override_mutex);
  if (!override_active.load(std::memory_order_relaxed)) return false;
  out = override_value;
  return true;
}

}  // namespace

namespace simhost {

void set_calendar_override(const ttime* fixed) {
  std::lock_guard<std::mutex> lock(override_mutex);
  if (fixed != nullptr) override_value = *fixed;
  override_active.store(fixed != nullptr, std::memory_order_release);
}

}  // namespace simhost

// Full year, months counted from 1. A time that is not a date gives zeros.
ttime get_ttime(boost::posix_time::ptime t) {
  ttime out = {};
  if (overridden(out)) return out;
  if (t.is_special()) return out;
  const boost::gregorian::date day = t.date();
  const boost::posix_time::time_duration clock = t.time_of_day();
  out.year = static_cast<uint16_t>(day.year());
  out.month = static_cast<uint8_t>(day.month().as_number());
  out.day = static_cast<uint8_t>(day.day());
  out.hour = static_cast<uint8_t>(clock.hours());
  out.minute = static_cast<uint8_t>(clock.minutes());
  out.second = static_cast<uint8_t>(clock.seconds());
  return out;
}
