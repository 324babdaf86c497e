/*
 * Computes the JSON object a record should produce, reading the record by byte offset. One table
 * drives the scaled registers and another the energy counters, and the time text is added last.
 * The fuzz targets compare the result with the plug-in's snapshot by Json::Value equality, so
 * number types matter as well as values.
 */
#include "support/snapshot_model.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {
namespace {

uint16_t word_at(const PK36_Data_t& record, std::size_t offset) {
  uint16_t w;
  // memcpy avoids alignment and aliasing trouble; the word is taken in the machine's own byte
  // order.
  std::memcpy(&w, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(w));
  return w;
}

struct Scaled {
  const char* key;
  std::size_t offset;
  float divisor;
};

// The keys and divisors stated here on their own, not taken from
// pk36/snapshot_keys.h: the model is the fuzzers' oracle of that table.
const Scaled kScaled[] = {
    {"A相电压", 4, 10.0f},        {"B相电压", 6, 10.0f},        {"C相电压", 8, 10.0f},
    {"AB相线电压", 10, 10.0f},    {"BC相线电压", 12, 10.0f},    {"CA相线电压", 14, 10.0f},
    {"A相电流", 16, 1000.0f},     {"B相电流", 18, 1000.0f},     {"C相电流", 20, 1000.0f},
    {"A相有功功率", 22, 1000.0f}, {"B相有功功率", 24, 1000.0f}, {"C相有功功率", 26, 1000.0f},
    {"总有功功率", 28, 1000.0f},  {"A相无功功率", 30, 1000.0f}, {"B相无功功率", 32, 1000.0f},
    {"C相无功功率", 34, 1000.0f}, {"总无功功率", 36, 1000.0f},  {"A相视在功率", 38, 1000.0f},
    {"B相视在功率", 40, 1000.0f}, {"C相视在功率", 42, 1000.0f}, {"总视在功率", 44, 1000.0f},
    {"总功率因数", 46, 1000.0f},  {"电压频率", 48, 100.0f},
};

struct Energy {
  const char* key;
  std::size_t high_offset;  // the low word follows
};

const Energy kEnergy[] = {
    {"正向有功电能", 50}, {"反向有功电能", 54}, {"感性无功电能", 58}, {"容性无功电能", 62}};

}  // namespace

Json::Value expected_snapshot(const PK36_Data_t& record) {
  Json::Value out(Json::objectValue);
  for (const Scaled& s : kScaled) {
    // Divide in float before widening: 2201 / 10.0f becomes about 220.1000061 as a double, which
    // wouldn't equal a quotient computed in double.
    const float quotient = static_cast<float>(word_at(record, s.offset)) / s.divisor;
    out[s.key] = Json::Value(static_cast<double>(quotient));
  }
  for (const Energy& e : kEnergy) {
    // High word first: words 1 and 0 make 65536, stored as 65. Words 0xFFFF and 0xF82F make -2001,
    // stored as -2, since integer division truncates toward zero.
    const uint32_t combined = (static_cast<uint32_t>(word_at(record, e.high_offset)) << 16) |
                              word_at(record, e.high_offset + 2);
    int32_t value;
    std::memcpy(&value, &combined, sizeof(value));
    out[e.key] = Json::Value(value / 1000);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  // to_string promotes each byte to int, so it prints as a number: 2024, 3, 9, 7, 5, 0 give
  // "2024-3-9 7:5:0".
  const std::string time = std::to_string(word_at(record, 66)) + "-" + std::to_string(bytes[68]) +
                           "-" + std::to_string(bytes[69]) + " " + std::to_string(bytes[70]) + ":" +
                           std::to_string(bytes[71]) + ":" + std::to_string(bytes[72]);
  out["更新时间"] = Json::Value(time);
  return out;
}

}  // namespace fuzz
