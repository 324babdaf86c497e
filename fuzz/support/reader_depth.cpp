#include "support/reader_depth.h"

#include <algorithm>
#include <cstddef>

#include <json/reader.h>
#include <json/value.h>

namespace fuzz {
namespace {

// Levels of a value, the value itself counting as one, up to `limit`.
int tree_depth(const Json::Value& value, int limit) {
  if (limit <= 1) return 1;
  int deepest = 0;
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& member : value) {
      deepest = std::max(deepest, tree_depth(member, limit - 1));
      if (deepest + 1 >= limit) break;
    }
  }
  return deepest + 1;
}

struct Parse {
  bool ok = false;
  bool past_limit = false;  // the reader's own limit of 1,000 levels
  Json::Value root;
  std::size_t read = 0;  // where it stopped: the end, or the end of its first error
};

Parse parse(const std::string& text, std::size_t len) {
  Parse p;
  p.read = len;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::Reader reader;
#pragma GCC diagnostic pop
  try {
    p.ok = reader.parse(text.data(), text.data() + len, p.root, true);
  } catch (const Json::RuntimeError&) {
    p.past_limit = true;
  }
  if (!p.ok && !p.past_limit) {
    std::size_t stop = 0;
    for (const auto& e : reader.getStructuredErrors()) {
      stop = std::max(stop, static_cast<std::size_t>(e.offset_limit));
    }
    if (stop > 0) p.read = std::min(stop, len);
  }
  return p;
}

}  // namespace

// The value the reader builds holds a node for every value it recursed into
// (the node is made before the call), whether the parse succeeds or not, but a
// member read again under the same key replaces the first one's nodes. So the
// depth is taken over the text's prefixes too: the reader reads left to
// right and never looks past the token it is in, so on a prefix ending where
// it entered a value it is at that value's depth, whose node the prefix's
// value keeps. It enters a value only just after `:`, `[` or `,`, and nests
// no further after its first error.
ReaderRun run_reader(const std::string& text, int cap) {
  ReaderRun run;
  const Parse whole = parse(text, text.size());
  run.parsed = whole.ok;
  run.request = whole.ok && (whole.root.isObject() || whole.root.isNull());
  if (whole.past_limit) {
    run.depth = cap + 1;
    return run;
  }
  run.depth = tree_depth(whole.root, cap + 1);
  for (std::size_t end = 1; end <= whole.read && run.depth <= cap; ++end) {
    const char c = text[end - 1];
    if (c != ':' && c != '[' && c != ',') continue;
    const Parse prefix = parse(text, end);
    run.depth = prefix.past_limit ? cap + 1 : std::max(run.depth, tree_depth(prefix.root, cap + 1));
  }
  return run;
}

}  // namespace fuzz
