#pragma once

namespace pk36 {

// The deepest the JSON reader may recurse reading a code-310 text: one level
// per value on the way down, the top-level value counting as one, so `{}` is
// one level deep and {"a":1} two. 17 levels are 16 of arrays and objects and
// the values in the innermost: far more than a request, an object with a few
// plain members, needs, and every text code 310 took before its depth was
// measured this way. The stack figures behind it are in
// docs/thread-stack.md: at the bound a call takes up to 13.2 KiB on x86_64
// of the 16 KiB a host leaves, and each level more about 0.5 KiB.
constexpr int kMaxRequestDepth = 17;

// Whether a depth gauge, reading the len bytes at text as Json::Reader
// reads them, got to the end of the top-level value without recursing past
// kMaxRequestDepth levels; like the reader it reads no further, so `{} ` and
// then 5,000 `[` is within. The gauge goes at least as deep as the reader on
// every text, and exactly as deep on every text the reader parses. On every
// text the reader parses as an object or null its answer is whether the
// reader recursed at most kMaxRequestDepth levels, but for a key of 1 GiB or
// more, which the reader takes (jsoncpp's 30-bit length field cuts it) and
// the gauge refuses. A text the gauge did not read to the end of its value
// (past the bound, or its structure not JSON) is not within.
bool nests_within_bound(const char* text, int len);

// Whether the text parses as a request (an object or null) within the bound.
// Any exception of the reader counts as not parsing.
bool parses_as_request(const char* text, int len);

}  // namespace pk36
