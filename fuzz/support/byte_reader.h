#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Reads a fuzz input from the front, one field after another; past the end
// every field reads as zero, so any input is a complete one.
namespace fuzz {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return empty() ? 0 : size_ - pos_; }

  uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

  // Little-endian, as the seed files are written.
  uint16_t u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
  }
  int32_t i32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
    int32_t out;
    std::memcpy(&out, &v, sizeof(out));
    return out;
  }

  // Up to n bytes (fewer at the end of the input).
  std::vector<uint8_t> bytes(std::size_t n) {
    const std::size_t take = n < remaining() ? n : remaining();
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(remaining()); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz
