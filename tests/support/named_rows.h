#pragma once

#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

// Table tests whose rows carry their own names.
//
//   struct Refusal : NamedRow { int length; };
//   using RefusalTest = RowTest<DeviceTest, Refusal>;
//   TEST_P(RefusalTest, ...) { const Refusal& row = GetParam(); ... }
//   INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
//                            ::testing::Values(Refusal{"empty", 0}, ...), RowName());
//
// The name is the row's first field, so a row reads {"empty", 0}. It names
// the test case and is what a failure prints for the row.

struct NamedRow {
  // Converting, so that a row's name needs no braces of its own.
  NamedRow(const char* row_name) : name(row_name) {}
  NamedRow(std::string row_name) : name(std::move(row_name)) {}

  std::string name;

  friend std::ostream& operator<<(std::ostream& os, const NamedRow& row) { return os << row.name; }
};

// A test name part for a signed number: "801", "minus_1".
inline std::string signed_name(long long value) {
  if (value >= 0) return std::to_string(value);
  return "minus_" + std::to_string(0ULL - static_cast<unsigned long long>(value));
}

// The name generator of INSTANTIATE_TEST_SUITE_P: the row's name, or a plain
// number as signed_name writes it.
struct RowName {
  std::string operator()(const ::testing::TestParamInfo<int>& info) const {
    return signed_name(info.param);
  }
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    const NamedRow& row = info.param;
    return row.name;
  }
};

// A fixture run once per row.
template <typename Fixture, typename Row>
class RowTest : public Fixture, public ::testing::WithParamInterface<Row> {};
