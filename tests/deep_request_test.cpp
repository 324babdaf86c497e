// Code 310 on host threads with small stacks (musl gives a new thread 128
// KiB): no text, however deeply nested, may take the stack down. Texts
// nested past what a request needs count as not parsing; texts within it
// still reach the host.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/json_depth.h"
#include "pk36/register_map.h"
#include "stack/nested_text.h"
#include "stack/stack_probe.h"
#include "support/device_fixture.h"

namespace {

using pk36::CMD_SIGNAL_ID;
using pk36::kMaxRequestDepth;

constexpr int kBaseResult = 42;
constexpr unsigned char kUntouched = 0xAA;
constexpr std::size_t kKiB = 1024;

enum class Shape { kObjects, kArraysInObject, kBareArrays };

std::string nested(Shape shape, int depth) {
  switch (shape) {
    case Shape::kObjects:
      return nested_text::objects(depth);
    case Shape::kArraysInObject:
      return nested_text::arrays_in_object(depth);
    case Shape::kBareArrays:
      return nested_text::arrays(depth);
  }
  return {};
}

const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::kObjects:
      return "objects";
    case Shape::kArraysInObject:
      return "arrays_in_object";
    case Shape::kBareArrays:
      return "bare_arrays";
  }
  return "";
}

struct Nesting {
  std::size_t stack;
  Shape shape;
  int depth;
};

void PrintTo(const Nesting& c, std::ostream* os) {
  *os << shape_name(c.shape) << " " << c.depth << " deep on " << c.stack / kKiB << " KiB";
}

class DeepRequestTest : public DeviceTest {
 protected:
  DeepRequestTest() { host.ioctl_result = kBaseResult; }

  struct Outcome {
    int result = 0;
    int written = -7;
    std::vector<unsigned char> out = std::vector<unsigned char>(8, kUntouched);
  };

  // Code 310 with the text, called on a thread with the given stack.
  Outcome signal_id_on_stack(std::size_t stack, const std::string& text) {
    Outcome o;
    stack_probe::run_on_stack(stack, [&] {
      o.result = ioctl(CMD_SIGNAL_ID, text.data(), static_cast<int>(text.size()), o.out.data(),
                       static_cast<int>(o.out.size()), o.written);
    });
    return o;
  }

  // What a text that does not parse leaves: the exchange started, the host's
  // implementation not called, nothing written.
  void expect_refused(const Outcome& o) {
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(host.take_events(),
              (std::vector<std::string>{"out: PK36::DeviceIoControl 310", "OpenPort"}));
    EXPECT_EQ(o.written, -7);
    EXPECT_EQ(o.out, std::vector<unsigned char>(8, kUntouched));
    EXPECT_EQ(device->request_, CMD_SIGNAL_ID);
    EXPECT_EQ(DeviceInternals::write_result(pk36()), -1);
  }

  void expect_passed_on(const Outcome& o, std::size_t text_size) {
    EXPECT_EQ(o.result, kBaseResult);
    EXPECT_EQ(host.take_events(), (std::vector<std::string>{
                                      "out: PK36::DeviceIoControl 310", "OpenPort",
                                      "DeviceIoControl(310," + std::to_string(text_size) + ",8)"}));
    EXPECT_EQ(device->request_, CMD_SIGNAL_ID);
    EXPECT_EQ(DeviceInternals::write_result(pk36()), -1);
  }
};

// ---- Nesting depth on small stacks -------------------------------------------

class NestingTest : public DeepRequestTest, public ::testing::WithParamInterface<Nesting> {};

TEST_P(NestingTest, SurvivesAndRefusesPastTheBound) {
  const Nesting& c = GetParam();
  const std::string text = nested(c.shape, c.depth);
  const Outcome o = signal_id_on_stack(c.stack, text);
  // A top-level array is no request at any depth.
  if (c.depth <= kMaxRequestDepth && c.shape != Shape::kBareArrays) {
    expect_passed_on(o, text.size());
  } else {
    expect_refused(o);
  }
}

std::vector<Nesting> nesting_cases() {
  std::vector<Nesting> cases;
  for (std::size_t stack : {128 * kKiB, 64 * kKiB}) {
    for (Shape shape : {Shape::kObjects, Shape::kArraysInObject, Shape::kBareArrays}) {
      for (int depth :
           {2, kMaxRequestDepth, kMaxRequestDepth + 1, 50, 300, 700, 999, 1000, 1001, 5000}) {
        cases.push_back({stack, shape, depth});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, NestingTest, ::testing::ValuesIn(nesting_cases()),
                         [](const ::testing::TestParamInfo<Nesting>& info) {
                           return std::string(shape_name(info.param.shape)) + "_" +
                                  std::to_string(info.param.depth) + "_deep_on_" +
                                  std::to_string(info.param.stack / kKiB) + "_KiB";
                         });

// ---- What the depth scan counts -----------------------------------------------

// Brackets the reader never nests into do not count: inside strings, escaped
// quotes included, inside comments, and after the request's top-level value.
struct Counted {
  const char* name;
  std::string text;
  bool passed_on;
};

void PrintTo(const Counted& c, std::ostream* os) { *os << c.name; }

class DepthScanTest : public DeepRequestTest, public ::testing::WithParamInterface<Counted> {};

TEST_P(DepthScanTest, CountsOnlyWhatTheReaderNests) {
  const Counted& c = GetParam();
  const Outcome o = signal_id_on_stack(64 * kKiB, c.text);
  if (c.passed_on) {
    expect_passed_on(o, c.text.size());
  } else {
    expect_refused(o);
  }
}

const std::string kDeep = nested_text::arrays(5000);
const std::string kOpenOnly(5000, '[');

INSTANTIATE_TEST_SUITE_P(
    Texts, DepthScanTest,
    ::testing::Values(
        Counted{"brackets_in_a_string", "{\"signal_id\":\"" + kOpenOnly + "\"}", true},
        Counted{"brackets_after_an_escaped_quote", "{\"a\":\"\\\"" + kOpenOnly + "\"}", true},
        Counted{"brackets_after_an_escaped_backslash", "{\"a\":\"\\\\\",\"b\":" + kDeep + "}",
                false},
        Counted{"brackets_in_a_block_comment", "{/*" + kOpenOnly + "*/}", true},
        Counted{"brackets_in_a_line_comment", "{// " + kOpenOnly + "\n}", true},
        Counted{"brackets_after_the_request", "{} " + kDeep, true},
        Counted{"brackets_after_null", "null " + kDeep, true},
        Counted{"brackets_after_a_zero_byte", std::string("{\"a\":\0", 6) + kDeep + "}", false},
        Counted{"unclosed_string_then_brackets", "{\"a\":\"" + kOpenOnly, false},
        Counted{"deep_second_member", "{\"a\":1,\"b\":" + kDeep + "}", false}),
    [](const ::testing::TestParamInfo<Counted>& info) { return info.param.name; });

}  // namespace
