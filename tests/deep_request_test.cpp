// Code 310 on host threads with small stacks (musl gives a new thread 128
// KiB): no text, however deeply nested, may take the stack down. Texts
// nested past what a request needs count as not parsing; texts within it
// still reach the host.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pk36/control_codes.h"
#include "pk36/request_text.h"
#include "probes/stack_probe.h"
#include "stack/nested_text.h"
#include "support/control_assertions.h"
#include "support/device_fixture.h"
#include "support/named_rows.h"

namespace {

using pk36::CMD_SIGNAL_ID;
using pk36::kMaxRequestDepth;

constexpr int kBaseResult = 42;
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

// The name part for a stack size: "_on_128_KiB".
std::string on_stack(std::size_t stack) { return "_on_" + std::to_string(stack / kKiB) + "_KiB"; }

struct Nesting : NamedRow {
  std::size_t stack;
  Shape shape;
  int depth;
};

class DeepRequestTest : public DeviceTest {
 protected:
  DeepRequestTest() { host.ioctl_result = kBaseResult; }

  struct Outcome {
    int result = 0;
    int written = kNotWritten;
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
    EXPECT_NOTHING_WRITTEN(o.out, o.written);
    EXPECT_EXCHANGE_STARTED(pk36(), CMD_SIGNAL_ID);
  }

  void expect_passed_on(const Outcome& o, std::size_t text_size) {
    EXPECT_EQ(o.result, kBaseResult);
    EXPECT_EQ(host.take_events(), (std::vector<std::string>{
                                      "out: PK36::DeviceIoControl 310", "OpenPort",
                                      "DeviceIoControl(310," + std::to_string(text_size) + ",8)"}));
    EXPECT_EXCHANGE_STARTED(pk36(), CMD_SIGNAL_ID);
  }
};

// ---- Nesting depth on small stacks -------------------------------------------

using NestingTest = RowTest<DeepRequestTest, Nesting>;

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
        const std::string name = std::string(shape_name(shape)) + "_" + std::to_string(depth) +
                                 "_deep" + on_stack(stack);
        cases.push_back({name, stack, shape, depth});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, NestingTest, ::testing::ValuesIn(nesting_cases()), RowName());

// ---- What the reader nests ---------------------------------------------------

// Only what the reader nests counts: not brackets inside strings, escaped
// quotes included, or inside comments, or after the request's top-level
// value. Inside an object the reader skips any one token that follows a
// comment after a member's value unless it is `}`, so a bracket, a zero byte
// or a broken comment there nests nothing, and what follows it is read as
// the next member.
struct Counted : NamedRow {
  std::string text;
  bool passed_on;
};

struct CountedOnStack : NamedRow {
  Counted text;
  std::size_t stack;
};

using ReaderNestingTest = RowTest<DeepRequestTest, CountedOnStack>;

TEST_P(ReaderNestingTest, CountsOnlyWhatTheReaderNests) {
  const CountedOnStack& c = GetParam();
  const Outcome o = signal_id_on_stack(c.stack, c.text.text);
  if (c.text.passed_on) {
    expect_passed_on(o, c.text.text.size());
  } else {
    expect_refused(o);
  }
}

// {"a":1 /**/ X "b":1 /**/ X "b":1 ... } with `times` members after the first.
std::string skipped_after_comments(const std::string& token, int times) {
  std::string text = "{\"a\":1";
  for (int i = 0; i < times; ++i) text += " /**/ " + token + " \"b\":1";
  return text + "}";
}

// {"a":1 /**/ X "b":<value>}: the value is the object's second member.
std::string member_after_skipped(const std::string& token, const std::string& value) {
  return "{\"a\":1 /**/ " + token + " \"b\":" + value + "}";
}

std::vector<Counted> counted_texts() {
  const std::string deep = nested_text::arrays(5000);
  const std::string open_only(5000, '[');
  std::vector<Counted> texts = {
      {"brackets_in_a_string", "{\"signal_id\":\"" + open_only + "\"}", true},
      {"brackets_after_an_escaped_quote", "{\"a\":\"\\\"" + open_only + "\"}", true},
      {"brackets_after_an_escaped_backslash", "{\"a\":\"\\\\\",\"b\":" + deep + "}", false},
      {"brackets_in_a_block_comment", "{/*" + open_only + "*/}", true},
      {"brackets_in_a_line_comment", "{// " + open_only + "\n}", true},
      {"brackets_after_the_request", "{} " + deep, true},
      {"brackets_after_null", "null " + deep, true},
      {"brackets_after_a_zero_byte", std::string("{\"a\":\0", 6) + deep + "}", false},
      {"unclosed_string_then_brackets", "{\"a\":\"" + open_only, false},
      {"deep_second_member", "{\"a\":1,\"b\":" + deep + "}", false},
      // The two texts that walked around the bracket count.
      {"issue_sixteen_brackets_after_comments", skipped_after_comments("[", 16), true},
      {"issue_closer_after_a_comment_then_300_deep",
       member_after_skipped("]", nested_text::objects(300)), false},
      {"issue_closer_after_a_comment_then_900_deep",
       member_after_skipped("]", nested_text::objects(900)), false},
      // `}` there ends the object; what follows is after the request.
      {"brace_after_a_comment_ends_the_request",
       "{\"a\":1 /**/ } \"b\":" + nested_text::objects(900) + "}", true},
      // A line comment ends at a carriage return too.
      {"line_comment_ended_by_a_return", "{//" + open_only + "\r\"a\":1}", true},
      {"deep_member_after_a_line_comment_ended_by_a_return", "{//\r\"a\":" + deep + "\n}", false},
      // After an empty key the reader takes a `}` in a member's place.
      {"closing_brace_after_an_empty_key", "{\"\":1,}", true},
      {"closing_brace_after_a_key", "{\"a\":1,}", false},
      // An array is empty only when spaces alone come before its `]`.
      {"empty_array_with_spaces", "{\"a\":[ \t\r\n ]}", true},
      {"comment_in_an_empty_array", "{\"a\":[ /**/ ]}", false},
  };
  // The kinds of token the reader skips there. Each ends in a space, so that
  // a broken comment does not take the quote of the next key with it.
  struct Skipped {
    const char* name;
    std::string token;
  };
  const Skipped skipped[] = {
      {"open_bracket", "["},
      {"open_brace", "{"},
      {"close_bracket", "]"},
      {"zero_byte", std::string(1, '\0')},
      {"broken_comment_bracket", "/]"},
      {"broken_comment_quote", "/\""},
      {"comma", ","},
      {"string", "\"x\""},
      {"number", "-1.5e+3"},
      {"broken_keyword", "t"},
  };
  // Value depth: the object is one level, its member values the second.
  const std::string at_bound = nested_text::objects(kMaxRequestDepth - 1);
  const std::string past_bound = nested_text::objects(kMaxRequestDepth);
  for (const Skipped& k : skipped) {
    const std::string name = std::string("after_a_comment_") + k.name;
    texts.push_back({name + "_many_times", skipped_after_comments(k.token, 100), true});
    texts.push_back({name + "_then_at_the_bound", member_after_skipped(k.token, at_bound), true});
    texts.push_back(
        {name + "_then_past_the_bound", member_after_skipped(k.token, past_bound), false});
    texts.push_back(
        {name + "_then_300_deep", member_after_skipped(k.token, nested_text::objects(300)), false});
  }
  return texts;
}

std::vector<CountedOnStack> counted_cases() {
  std::vector<CountedOnStack> cases;
  for (const Counted& text : counted_texts()) {
    for (std::size_t stack : {128 * kKiB, 64 * kKiB}) {
      cases.push_back({text.name + on_stack(stack), text, stack});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Texts, ReaderNestingTest, ::testing::ValuesIn(counted_cases()), RowName());

}  // namespace

namespace {

// ---- Keys jsoncpp cannot hold ------------------------------------------------

// jsoncpp's Value keeps a key's length in 30 bits: Json::Reader takes a key of
// 1 GiB or more and cuts it, and code 310 has always refused such a text.
TEST_F(DeepRequestTest, KeyOfOneGibibyteIsRefused) {
  if (sizeof(void*) < sizeof(std::uint64_t)) GTEST_SKIP() << "needs more than 2 GiB of addresses";
  constexpr std::size_t kCutKey = std::size_t{1} << 30;
  std::string text;
  try {
    text = "{\"" + std::string(kCutKey, 'a') + "\":1}";
  } catch (const std::bad_alloc&) {
    GTEST_SKIP() << "no memory for the text";
  }
  expect_refused(signal_id_on_stack(128 * kKiB, text));
}

}  // namespace
