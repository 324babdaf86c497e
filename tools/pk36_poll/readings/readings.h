#pragma once

#include <json/value.h>

#include <array>
#include <string>

#include "pk36_poll/readings/meter_values.h"

// The values of the device's snapshot, as the tool shows and checks them.
namespace pk36poll {

struct Readings {
  std::array<double, kValueCount> values{};  // in the table's order
  std::string updated;                       // the snapshot's update time, as the tool shows times

  // By register (a counter's high word), which must be in the table.
  double at(int register_number) const { return values.at(index_of(register_number)); }
  double& at(int register_number) { return values.at(index_of(register_number)); }
};

// A date and time as the tool shows every time to a person:
// "2026-03-09 07:05:00".
std::string person_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second);

// The same as the tool's time stamps (base/wall_clock.h) write it, to the
// second and without an offset: "2026-03-09T07:05:00".
std::string stamp_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second);

// The device's time text ("2026-3-9 7:5:0") as person_time shows it. Text of
// another form is left as it is.
std::string padded_time(const std::string& device_text);

// Reads the table's values from the text of code 801. False, with the reason,
// when the text is not a complete snapshot.
bool parse_snapshot(const std::string& text, Readings& out, std::string& error);

// The same from the text already parsed.
bool readings_from(const Json::Value& snapshot, Readings& out, std::string& error);

}  // namespace pk36poll
