#pragma once

#include "host/ttime.h"

// Test hook of the stand-in host: while set, get_ttime returns this fixed
// calendar record instead of converting its argument, so a round can be made
// to complete at a chosen date. nullptr restores the real conversion.
namespace simhost {

void set_calendar_override(const ttime* fixed);

// Sets the override for the life of the object.
class ScopedCalendar {
 public:
  explicit ScopedCalendar(const ttime& fixed) { set_calendar_override(&fixed); }
  ~ScopedCalendar() { set_calendar_override(nullptr); }
  ScopedCalendar(const ScopedCalendar&) = delete;
  ScopedCalendar& operator=(const ScopedCalendar&) = delete;
};

}  // namespace simhost
