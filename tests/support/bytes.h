#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/ttime.h"

// Byte and register helpers shared by the suite. Byte ranges are [from, to).

using Bytes = std::vector<unsigned char>;

// n registers counting up from `from`.
inline std::vector<uint16_t> counting(uint16_t from, int n) {
  std::vector<uint16_t> regs;
  for (int i = 0; i < n; ++i) regs.push_back(static_cast<uint16_t>(from + i));
  return regs;
}

// The bytes [from, to) of a byte vector.
inline Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + from, bytes.begin() + to);
}

// The 16-bit little-endian word at a byte offset of a byte vector.
inline uint16_t word_at(const Bytes& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

// The little-endian 16-bit words of the bytes [from, to).
inline std::vector<uint16_t> words(const Bytes& bytes, std::size_t from, std::size_t to) {
  std::vector<uint16_t> out;
  for (std::size_t i = from; i + 2 <= to; i += 2) out.push_back(word_at(bytes, i));
  return out;
}

// Input buffer of 16-bit words in the machine's byte order, as the host fills it.
inline Bytes input_words(const std::vector<uint16_t>& values) {
  Bytes bytes(values.size() * 2);
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The seven bytes of a calendar record, as a round copies them into the record.
inline Bytes calendar_bytes(const ttime& t) {
  const auto* p = reinterpret_cast<const unsigned char*>(&t);
  return Bytes(p, p + sizeof(t));
}
