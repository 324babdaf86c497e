#pragma once

#include <cstdint>

#include <boost/date_time/posix_time/ptime.hpp>

#include "host_api.h"

// The host's calendar record: full year, month counted from 1, then day,
// hour, minute and second. Packed, so it can be copied byte for byte into a
// record's date-time group.
struct __attribute__((packed)) ttime {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
static_assert(sizeof(ttime) == 7, "ttime is a packed 7-byte record");

KVX_HOST_API ttime get_ttime(boost::posix_time::ptime t);
