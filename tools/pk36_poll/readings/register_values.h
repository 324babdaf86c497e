#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pk36_poll/readings/meter_values.h"
#include "pk36_poll/readings/readings.h"
#include "simhost/register_read.h"

// What the meter's registers become, by the tool's one table: for a trace of
// each register, for the values a round that failed halfway did read, and
// for the counters at the resolution the registers give.
namespace pk36poll {

// One register of a reply and what it feeds.
struct RegisterMeaning {
  int address = 0;
  uint16_t raw = 0;
  const MeterValue* feeds = nullptr;  // nullptr: no value
  bool high_word = false;             // of a 32-bit counter
  bool low_word = false;
  bool whole = false;     // value is known: a scaled register, or a counter's low word
                          // read together with its high word
  double value = 0.0;     // as the registers resolve it
  double snapshot = 0.0;  // as the plug-in's snapshot holds it
};

std::vector<RegisterMeaning> register_meanings(const simhost::RegisterRead& read);

// The values the reads carry in full; got tells which.
void values_from_reads(const std::vector<simhost::RegisterRead>& reads, Readings& out,
                       std::array<bool, kValueCount>& got);

// The register blocks a record holds, as the reads that filled them; none
// when the record is not one of the plug-in's.
std::vector<simhost::RegisterRead> record_reads(const std::vector<unsigned char>& record);

}  // namespace pk36poll
