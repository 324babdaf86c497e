/*
 * Turns the current time into local-time text, reading the clock once per call so that the seconds
 * and milliseconds of one stamp belong together.
 */
#include "pk36_poll/base/wall_clock.h"

#include <time.h>

#include <cstdio>
#include <ctime>

namespace pk36poll {

std::string wall_time_text() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char date[32];
  char zone[8];
  std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof(zone), "%z", &local);
  char text[80];
  // The division cuts off rather than rounds, so the result stays within 0 to 999: 7999999 ns
  // prints as .007.
  std::snprintf(text, sizeof(text), "%s.%03ld%s", date, now.tv_nsec / 1000000L, zone);
  return text;
}

std::string clock_time_text() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &local);
  return text;
}

std::string clock_time_ms_text() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &local);
  char with_ms[48];
  std::snprintf(with_ms, sizeof(with_ms), "%s.%03ld", text, now.tv_nsec / 1000000L);
  return with_ms;
}

}  // namespace pk36poll
