#include "support/reader_depth.h"

#include <algorithm>
#include <cstddef>

#include <json/reader.h>
#include <json/value.h>

namespace fuzz {
namespace {

struct Parse {
  bool ok = false;
  bool past_limit = false;  // the reader's own limit
  Json::Value root;
};

Parse parse(const std::string& text) {
  Parse p;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  try {
    p.ok = reader.parse(text.data(), text.data() + text.size(), p.root, true);
  } catch (const Json::RuntimeError&) {
    p.past_limit = true;
  }
  return p;
}

// The deepest level the reader enters without throwing: `[` repeated n times
// makes it enter n + 1 levels (the last for the value it then looks for).
int reader_limit() {
  static const int limit = [] {
    std::string text;
    for (;;) {
      text += '[';
      if (parse(text).past_limit) return static_cast<int>(text.size());
    }
  }();
  return limit;
}

}  // namespace

// The reader's depth is read off its own limit, not off the value it builds
// (a member read again under the same key replaces the first one's nodes)
// nor off prefixes (on a text that ends at a `[` it looks for one value more
// than on the whole). Put `limit - cap` arrays' `[` before the text and the
// reader enters each level of the text that many levels deeper, so it throws
// exactly when it goes past cap levels of the text. Inside those arrays it
// reads the text as it reads it alone, but for what follows the text's value:
// alone it reads one token more and stops, in an array a `,` there would make
// it read on. So a text that parses is cut where its value ends; one that does
// not needs no cut, as the reader nests no further after its first error and
// the arrays around only skip to their end.
ReaderRun run_reader(const std::string& text, int cap) {
  ReaderRun run;
  const Parse whole = parse(text);
  run.parsed = whole.ok;
  run.request = whole.ok && (whole.root.isObject() || whole.root.isNull());
  if (whole.past_limit) {
    run.past_cap = true;
    return run;
  }
  // Each level past the first is an array or object, opened by a `[` or `{`.
  const auto openings =
      std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; });
  if (openings + 1 <= cap) return run;

  const std::size_t end =
      whole.ok ? std::min(text.size(), static_cast<std::size_t>(whole.root.getOffsetLimit()))
               : text.size();
  std::string wrapped(static_cast<std::size_t>(reader_limit() - cap), '[');
  wrapped.append(text, 0, end);
  run.past_cap = parse(wrapped).past_limit;
  return run;
}

}  // namespace fuzz
