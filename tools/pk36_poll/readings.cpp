/*
 * Reads the device's JSON snapshot into numbers and holds how each value is labelled. A table
 * joins the plug-in's keys with the tool's labels, units and decimals by position; parse_snapshot
 * takes its keys from there and passes the update time through padded_time.
 */
#include "pk36_poll/readings.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <memory>

#include "pk36/snapshot_keys.h"

namespace pk36poll {

namespace {

// All of QuantityInfo but the key. Rows meet their keys by position alone, so they must follow
// kScaledValues and then kEnergyValues.
struct Presentation {
  const char* label;
  const char* short_label;
  const char* unit;
  int decimals;
};

// In the snapshot's order; the keys come from the device's own table.
constexpr Presentation kPresentation[kQuantityCount] = {
    {"phase A voltage", "voltage A", "V", 1},
    {"phase B voltage", "voltage B", "V", 1},
    {"phase C voltage", "voltage C", "V", 1},
    {"line A-B voltage", "voltage A-B", "V", 1},
    {"line B-C voltage", "voltage B-C", "V", 1},
    {"line C-A voltage", "voltage C-A", "V", 1},
    {"phase A current", "current A", "A", 3},
    {"phase B current", "current B", "A", 3},
    {"phase C current", "current C", "A", 3},
    {"phase A active", "active A", "kW", 3},
    {"phase B active", "active B", "kW", 3},
    {"phase C active", "active C", "kW", 3},
    {"total active", "total active", "kW", 3},
    {"phase A reactive", "reactive A", "kvar", 3},
    {"phase B reactive", "reactive B", "kvar", 3},
    {"phase C reactive", "reactive C", "kvar", 3},
    {"total reactive", "total react.", "kvar", 3},
    {"phase A apparent", "apparent A", "kVA", 3},
    {"phase B apparent", "apparent B", "kVA", 3},
    {"phase C apparent", "apparent C", "kVA", 3},
    {"total apparent", "total appar.", "kVA", 3},
    {"power factor", "power factor", "", 3},
    {"frequency", "frequency", "Hz", 2},
    {"forward active energy", "fwd active", "kWh", 0},
    {"reverse active energy", "rev active", "kWh", 0},
    {"inductive reactive energy", "inductive", "kvarh", 0},
    {"capacitive reactive energy", "capacitive", "kvarh", 0},
};

constexpr int kScaledCount = sizeof(pk36::kScaledValues) / sizeof(pk36::kScaledValues[0]);
constexpr int kEnergyCount = sizeof(pk36::kEnergyValues) / sizeof(pk36::kEnergyValues[0]);
// This compares the number of rows, not their order; two swapped rows would still compile.
static_assert(kScaledCount + kEnergyCount == kQuantityCount, "one presentation per value");

const std::array<QuantityInfo, kQuantityCount>& table() {
  // Built on the first call and kept until the program ends, so references from quantity_info stay
  // valid.
  static const std::array<QuantityInfo, kQuantityCount> infos = [] {
    std::array<QuantityInfo, kQuantityCount> t{};
    for (int q = 0; q < kQuantityCount; ++q) {
      // The counters follow the scaled values: with 23 of those, position 23 takes
      // kEnergyValues[0].
      const char* key =
          q < kScaledCount ? pk36::kScaledValues[q].key : pk36::kEnergyValues[q - kScaledCount].key;
      t[q] = {key, kPresentation[q].label, kPresentation[q].short_label, kPresentation[q].unit,
              kPresentation[q].decimals};
    }
    return t;
  }();
  return infos;
}

}  // namespace

const QuantityInfo& quantity_info(int quantity) {
  // at throws std::out_of_range for a position outside the table; a negative one turns into a huge
  // index and is refused too.
  return table().at(static_cast<std::size_t>(quantity));
}

// On false, out may already hold the values read before the one that failed, so use it only after
// true.
bool parse_snapshot(const std::string& text, Readings& out, std::string& error) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) return false;
  const Json::Value& snapshot = root;  // read-only access adds no members
  // Must come before the lookups: JsonCpp treats looking up a member in an array or a number as a
  // logic error.
  if (!snapshot.isObject()) {
    error = "the snapshot is not an object (no round has completed)";
    return false;
  }
  for (int q = 0; q < kQuantityCount; ++q) {
    const Json::Value& v = snapshot[quantity_info(q).key];
    // A missing member reads as null, so it ends here just like one that is not a number.
    if (!v.isNumeric()) {
      error = std::string("the snapshot has no number for ") + quantity_info(q).label;
      return false;
    }
    out.values[static_cast<std::size_t>(q)] = v.asDouble();
  }
  const Json::Value& updated = snapshot[pk36::kUpdateTimeKey];
  // A missing time does not fail the snapshot; updated is then empty.
  out.updated = updated.isString() ? padded_time(updated.asString()) : std::string();
  return true;
}

std::string person_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second) {
  char text[48];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return text;
}

std::string padded_time(const std::string& device_text) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  // %n stores how many characters were read and is not counted in got, so a full match is 6.
  // "2026-3-9 7:5:0" gives used = 14, its whole length; any text after it makes the two differ.
  const int got = std::sscanf(device_text.c_str(), "%5u-%3u-%3u %3u:%3u:%3u%n", &year, &month, &day,
                              &hour, &minute, &second, &used);
  // %u itself skips leading spaces and takes a plus sign, so text that starts with either is
  // turned away here.
  if (got != 6 || static_cast<std::size_t>(used) != device_text.size() ||
      device_text.find_first_of("+ ") == 0) {
    return device_text;
  }
  return person_time(year, month, day, hour, minute, second);
}

}  // namespace pk36poll
