#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

// Full year, months counted from 1. A time that is not a date gives zeros.
ttime get_ttime(boost::posix_time::ptime t) {
  ttime out = {};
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
