#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "pk36_poll/readings.h"
#include "simhost/register_read.h"

// What the meter's registers become in the snapshot, worked out from the
// device's own register table: for a trace of each register, and for the
// values a round that failed halfway did read.
namespace pk36poll {

// One register of a reply and what it feeds.
struct RegisterMeaning {
  int address = 0;
  uint16_t raw = 0;
  int quantity = -1;       // the value it feeds, -1: none
  bool high_word = false;  // of a 32-bit energy counter
  bool low_word = false;
  bool whole = false;  // value is known: a scaled register, or a counter's low word
                       // read together with its high word
  double value = 0.0;  // what the snapshot makes of it
};

std::vector<RegisterMeaning> register_meanings(const simhost::RegisterRead& read);

// The values the reads carry in full; got tells which.
void values_from_reads(const std::vector<simhost::RegisterRead>& reads, Readings& out,
                       std::array<bool, kQuantityCount>& got);

}  // namespace pk36poll
