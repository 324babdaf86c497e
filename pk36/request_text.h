#pragma once

namespace pk36 {

// The deepest the JSON reader may recurse reading a code-310 text: one level
// per value on the way down, the top-level value counting as one, so `{}` is
// one level deep and {"a":1} two. 17 levels are 16 of arrays and objects and
// the values in the innermost: far more than a request, an object with a few
// plain members, needs, and every text code 310 took before its depth was
// measured this way. The stack figures behind it are in the README's
// thread-stack section: at the bound a call takes up to 14.0 KiB on x86_64
// of the 16 KiB a host leaves, and each level more about 0.55 KiB.
constexpr int kMaxRequestDepth = 17;

// Whether the len bytes at text were read whole by a depth gauge that
// recursed at most kMaxRequestDepth levels doing so. The gauge nests at least
// as deep as the JSON reader on every text; on every text the reader parses as
// an object or null, its answer is exactly whether the reader recurses at most
// kMaxRequestDepth levels. A text the gauge did not read to its end (past the
// bound, not JSON, or an allocation failed on the way) is not within.
bool nests_within_bound(const char* text, int len);

// Whether the text parses as a request (an object or null) within the bound.
// Any exception of the reader counts as not parsing.
bool parses_as_request(const char* text, int len);

}  // namespace pk36
