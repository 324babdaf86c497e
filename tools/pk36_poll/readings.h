#pragma once

#include <array>
#include <string>

// The 27 values of the device's snapshot, as the tool shows and checks them.
namespace pk36poll {

// Positions in the snapshot's own order: 23 scaled registers, 4 counters.
enum Quantity {
  kVoltA,
  kVoltB,
  kVoltC,
  kVoltAB,
  kVoltBC,
  kVoltCA,
  kCurrA,
  kCurrB,
  kCurrC,
  kPowerA,
  kPowerB,
  kPowerC,
  kPowerTotal,
  kReactiveA,
  kReactiveB,
  kReactiveC,
  kReactiveTotal,
  kApparentA,
  kApparentB,
  kApparentC,
  kApparentTotal,
  kPowerFactor,
  kFrequency,
  kForwardActive,
  kReverseActive,
  kInductive,
  kCapacitive,
  kQuantityCount
};

struct QuantityInfo {
  const char* key;          // the snapshot's member name
  const char* label;        // what the table shows
  const char* short_label;  // the same in at most 12 characters
  const char* unit;
  int decimals;
};

const QuantityInfo& quantity_info(int quantity);

struct Readings {
  std::array<double, kQuantityCount> values{};
  std::string updated;  // the snapshot's update time, as the tool shows times
};

// A date and time as the tool shows every time to a person:
// "2026-03-09 07:05:00".
std::string person_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second);

// The device's time text ("2026-3-9 7:5:0") as person_time shows it. Text of
// another form is left as it is.
std::string padded_time(const std::string& device_text);

// Reads the 27 values from the text of code 801. False, with the reason,
// when the text is not a complete snapshot.
bool parse_snapshot(const std::string& text, Readings& out, std::string& error);

}  // namespace pk36poll
