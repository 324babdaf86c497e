#include "pk36_poll/rounds/round.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "pk36_poll/readings/register_values.h"

namespace pk36poll {

namespace {

std::unique_ptr<Json::CharReader> reader(bool whole) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = whole;
  return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// Readers kept from round to round: making one costs a tenth of a parse.
bool parse(const std::string& text, bool whole, Json::Value& value, std::string& error) {
  static const std::unique_ptr<Json::CharReader> kWhole = reader(true);
  static const std::unique_ptr<Json::CharReader> kFirst = reader(false);
  return (whole ? kWhole : kFirst)->parse(text.data(), text.data() + text.size(), &value, &error);
}

// The text as one JSON value; failing that, its first value, as a reader
// that stops there takes it; failing that, null and why.
void read_document(Round& round) {
  std::string error;
  round.one_value = parse(round.snapshot, true, round.document, error);
  if (round.one_value) return;
  round.document = Json::Value();
  if (!parse(round.snapshot, false, round.document, round.problem)) round.document = Json::Value();
}

void settle_state(MeterState& state) {
  state.checks.clear();
  if (state.complete()) state.checks = check_plausibility(state.readings);
  for (std::size_t i = 0; i < kValueCount; ++i) {
    state.negative[i] = reads_as_negative(state.readings, kMeterValues[i].register_number);
  }
}

// The counters as the record's registers resolve them, where they agree
// with the snapshot's whole units. A repeated snapshot is the last round's,
// and so are its counters.
void settle_completed(Round& round, const MeterState& before, RoundDetail detail) {
  if (detail == RoundDetail::kAccount) return;
  read_document(round);
  if (detail == RoundDetail::kDocument) return;
  const bool stated =
      round.problem.empty() && readings_from(round.document, round.stated, round.problem);
  if (detail == RoundDetail::kStated) return;
  if (!stated) {
    round.after = before;
    return;
  }
  const bool again = round.repeated && before.any;
  Readings fine = again ? before.readings : round.stated;
  std::array<bool, kValueCount> got{};
  got.fill(again);
  if (!round.repeated) values_from_reads(record_reads(round.record), fine, got);
  MeterState& after = round.after;
  after.readings = round.stated;
  for (std::size_t i = 0; i < kValueCount; ++i) {
    if (got[i] && kMeterValues[i].conversion == Conversion::kCounter &&
        std::trunc(fine.values[i]) == round.stated.values[i]) {
      after.readings.values[i] = fine.values[i];
    }
  }
  after.any = true;
  after.known.fill(true);
  settle_state(after);
}

// What the round did read, over what was known.
void settle_failed(Round& round, const MeterState& before) {
  round.after = before;
  Readings partial = before.readings;
  values_from_reads(round.reads, partial, round.fresh);
  round.fresh_count = static_cast<int>(std::count(round.fresh.begin(), round.fresh.end(), true));
  if (round.fresh_count == 0) return;
  MeterState& after = round.after;
  after.readings.values = partial.values;
  for (std::size_t i = 0; i < kValueCount; ++i) after.known[i] = after.known[i] || round.fresh[i];
  after.any = true;
  settle_state(after);
}

}  // namespace

bool MeterState::complete() const {
  return std::all_of(known.begin(), known.end(), [](bool k) { return k; });
}

void settle(Round& round, const MeterState& before, RoundDetail detail) {
  if (round.completed) {
    settle_completed(round, before, detail);
  } else if (detail == RoundDetail::kValues) {
    settle_failed(round, before);
  }
}

}  // namespace pk36poll
