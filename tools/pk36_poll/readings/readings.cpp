/*
 * Turns the snapshot's JSON text into the array of values the checks and outputs use.
 * parse_snapshot only parses, then hands the root to readings_from, which walks kMeterValues so
 * that each value lands at its table row's index. The update time goes through padded_time, which
 * shares one formatter with person_time and stamp_time.
 */
#include "pk36_poll/readings/readings.h"

#include <json/reader.h>
#include <json/value.h>

#include <cstdio>
#include <memory>

#include "pk36/snapshot_keys.h"

namespace pk36poll {

bool parse_snapshot(const std::string& text, Readings& out, std::string& error) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) return false;
  return readings_from(root, out, error);
}

bool readings_from(const Json::Value& snapshot, Readings& out, std::string& error) {
  if (!snapshot.isObject()) {
    error = "the snapshot is not an object (no round has completed)";
    return false;
  }
  for (std::size_t i = 0; i < kValueCount; ++i) {
    // A missing key reads as null on this const value, which is not numeric, so it fails here too.
    // Rows before it are already written: use out only after true.
    const Json::Value& v = snapshot[kMeterValues[i].key];
    if (!v.isNumeric()) {
      error = std::string("the snapshot has no number for ") + kMeterValues[i].label;
      return false;
    }
    out.values[i] = v.asDouble();
  }
  const Json::Value& updated = snapshot[pk36::kUpdateTimeKey];
  // A missing or non-text time does not fail the snapshot; updated is then empty.
  out.updated = updated.isString() ? padded_time(updated.asString()) : std::string();
  return true;
}

namespace {

// The date and the time of day, with what stands between them.
std::string date_and_time(char between, unsigned year, unsigned month, unsigned day, unsigned hour,
                          unsigned minute, unsigned second) {
  char text[48];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u%c%02u:%02u:%02u", year, month, day, between,
                hour, minute, second);
  return text;
}

}  // namespace

std::string person_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second) {
  return date_and_time(' ', year, month, day, hour, minute, second);
}

std::string stamp_time(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second) {
  return date_and_time('T', year, month, day, hour, minute, second);
}

std::string padded_time(const std::string& device_text) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  const int got = std::sscanf(device_text.c_str(), "%5u-%3u-%3u %3u:%3u:%3u%n", &year, &month, &day,
                              &hour, &minute, &second, &used);
  // %n is not counted in got, and used stays 0 unless all six fields matched. "2026-3-9 7:5:0"
  // gives 6 and 14, its full length; trailing text makes the lengths differ. %u accepts leading
  // blanks or a plus sign, hence the last test.
  if (got != 6 || static_cast<std::size_t>(used) != device_text.size() ||
      device_text.find_first_of("+ ") == 0) {
    return device_text;
  }
  return person_time(year, month, day, hour, minute, second);
}

}  // namespace pk36poll
