/*
 * Decodes raw registers through the tool's value table. register_meanings labels each register of
 * one read, and values_from_reads keeps the labelled ones whose value is known and files them by
 * table index. record_reads cuts a stored record back into register reads, so that a record can
 * take the same path as a live reply.
 */
#include "pk36_poll/readings/register_values.h"

#include <cstddef>
#include <cstring>

#include "pk36/pk36_data.h"
#include "pk36/register_map.h"

namespace pk36poll {

namespace {

bool register_in(const simhost::RegisterRead& read, int address, uint16_t& raw) {
  const int at = address - read.first;
  if (at < 0 || at >= static_cast<int>(read.registers.size())) return false;
  raw = read.registers[static_cast<std::size_t>(at)];
  return true;
}

// Copies bytes rather than casting a pointer, since the record has no alignment for 16-bit words;
// the words keep the machine's byte order. The block must lie inside the record, which
// record_reads ensures by checking the size first.
simhost::RegisterRead block_of(const std::vector<unsigned char>& record,
                               const pk36::RegisterBlock& block) {
  simhost::RegisterRead read{block.first_register,
                             std::vector<uint16_t>(static_cast<std::size_t>(block.count))};
  std::memcpy(read.registers.data(), record.data() + block.record_offset,
              read.registers.size() * sizeof(uint16_t));
  return read;
}

}  // namespace

std::vector<RegisterMeaning> register_meanings(const simhost::RegisterRead& read) {
  std::vector<RegisterMeaning> meanings;
  for (std::size_t i = 0; i < read.registers.size(); ++i) {
    RegisterMeaning m;
    m.address = read.first + static_cast<int>(i);
    m.raw = read.registers[i];
    m.feeds = value_at(m.address);
    if (m.feeds != nullptr && m.feeds->conversion == Conversion::kScaled) {
      m.whole = true;
      m.value = register_value(*m.feeds, m.raw);
      m.snapshot = snapshot_value(*m.feeds, m.raw);
    } else if (m.feeds != nullptr) {
      // A high word alone gives no value, so whole stays false; the counter is worked out at its
      // low word.
      m.high_word = true;
    } else if ((m.feeds = value_at(m.address - 1)) != nullptr &&
               m.feeds->conversion == Conversion::kCounter) {
      m.low_word = true;
      uint16_t high = 0;
      // When a read begins at the low word, the high word is not in it: feeds still names the
      // counter, but whole is false and the value stays 0.
      m.whole = register_in(read, m.address - 1, high);
      if (m.whole) {
        m.value = register_value(*m.feeds, high, m.raw);
        m.snapshot = snapshot_value(*m.feeds, high, m.raw);
      }
    } else {
      // The condition above assigned feeds from the register before, which may be a scaled value.
      // Without this reset an unused register would seem to feed its neighbour's value.
      m.feeds = nullptr;
    }
    meanings.push_back(m);
  }
  return meanings;
}

void values_from_reads(const std::vector<simhost::RegisterRead>& reads, Readings& out,
                       std::array<bool, kValueCount>& got) {
  // Only the flags are cleared. Entries of out that no read covers keep what the caller had there,
  // so got decides which are fresh; if two reads cover a value, the later one wins.
  got.fill(false);
  for (const simhost::RegisterRead& read : reads) {
    for (const RegisterMeaning& m : register_meanings(read)) {
      if (m.feeds == nullptr || !m.whole) continue;
      const std::size_t at = index_of(m.feeds->register_number);
      out.values[at] = m.value;
      got[at] = true;
    }
  }
}

std::vector<simhost::RegisterRead> record_reads(const std::vector<unsigned char>& record) {
  if (record.size() != sizeof(PK36_Data_t)) return {};
  return {block_of(record, pk36::kMainBlock), block_of(record, pk36::kEnergyBlock)};
}

}  // namespace pk36poll
