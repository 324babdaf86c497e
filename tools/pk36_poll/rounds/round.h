#pragma once

#include <json/value.h>

#include <array>
#include <string>
#include <vector>

#include "pk36_poll/readings/plausibility.h"
#include "pk36_poll/readings/readings.h"
#include "simhost/host_counters.h"
#include "simhost/register_read.h"
#include "simhost/transport.h"

// One slave's poll round as every output takes it: built once, from what the
// one who ran the round tells of it, so that no output asks the device, reads
// the snapshot's text or decodes the record again.
namespace pk36poll {

// What is known of a slave's values after a round. A round that read
// nothing new (it failed at once, or its snapshot could not be read) leaves
// it as it was.
struct MeterState {
  bool any = false;  // some value has been read
  // Counters in thousandths where the record resolves them and agrees with
  // the snapshot's whole units; after a round that failed halfway, the
  // values it read over the ones before.
  Readings readings;
  std::array<bool, kValueCount> known{};  // read at least once
  // Of readings, once every value is known (empty before).
  std::vector<Check> checks;
  // Values that read as a small negative number taken as unsigned.
  std::array<bool, kValueCount> negative{};

  bool complete() const;
};

struct Round {
  // What the round was, as the one who ran it tells.
  int slave = 0;
  bool completed = false;          // it handed a record to the host
  simhost::HostCounters counters;  // the slave's, after the round
  // Of a completed round.
  std::string snapshot;               // the device's text of code 801 after it
  bool repeated = false;              // the same text as the slave's last completed round
  std::string recorded;               // of a replayed record: its own time (empty when polling)
  std::string recorded_stamp;         // the same as the tool stamps its times (empty when polling)
  std::vector<unsigned char> record;  // the record it handed to the host
  // Of a failed round.
  std::string error;  // why
  // What the reply that ended it was: silent, an exception, noise, ...; kOk
  // when every exchange was answered and the device still made no record.
  simhost::ReplyKind failure = simhost::ReplyKind::kOk;
  std::vector<simhost::RegisterRead> reads;  // what it did read before it failed (each answered)

  // What follows from that, by settle(), as far as the report reads it.
  Json::Value document;  // the snapshot's text parsed; null when it is not JSON
  bool one_value = false;  // the text is one JSON value and nothing more
  std::string problem;     // why the text is not a complete snapshot; empty when it is
  Readings stated;         // the snapshot's figures as it states them: counters in whole units
  std::array<bool, kValueCount> fresh{};  // of a failed round: the values it did read
  int fresh_count = 0;
  MeterState after;
};

// How far a report reads a round, each level with those before it. What a
// report does not read is not worked out: parsing the text alone costs more
// than the rest of the round.
enum class RoundDetail {
  kAccount,   // what the one who ran the round tells
  kDocument,  // the snapshot's text parsed: document, one_value, problem
  kStated,    // its figures: stated
  kValues,    // fresh, fresh_count and after, from the record and the reads
};

// Fills in what follows from the round's own account, as far as detail, on
// what was known of the slave before it (a default MeterState before its
// first round; after stays default below kValues).
void settle(Round& round, const MeterState& before, RoundDetail detail = RoundDetail::kValues);

}  // namespace pk36poll
