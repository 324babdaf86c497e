#include "pk36/json_depth.h"

namespace pk36 {
namespace {

// Past the closing quote of a string whose opening quote is just before p.
const char* skip_string(const char* p, const char* end) {
  while (p != end) {
    const char c = *p++;
    if (c == '\\') {
      if (p == end) break;
      ++p;
    } else if (c == '"') {
      break;
    }
  }
  return p;
}

// Past a comment whose first '/' is just before p. A '/' that starts no
// comment is a syntax error the reader stops at; it is passed over here.
const char* skip_comment(const char* p, const char* end) {
  if (p == end) return p;
  if (*p == '*') {
    for (++p; p != end; ++p) {
      if (*p == '*' && p + 1 != end && p[1] == '/') return p + 2;
    }
    return p;
  }
  if (*p == '/') {
    while (p != end && *p != '\n' && *p != '\r') ++p;
  }
  return p;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool nesting_within(const char* begin, const char* end, int limit) {
  int depth = 0;
  const char* p = begin;
  while (p != end) {
    const char c = *p++;
    if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // The top-level value ends here, or a stray closer stops the reader.
      if (--depth <= 0) return true;
    } else if (c == '"') {
      if (depth == 0) return true;  // a string at the top level
      p = skip_string(p, end);
    } else if (c == '/') {
      p = skip_comment(p, end);
    } else if (c == '\0') {
      return true;
    } else if (depth == 0 && !is_space(c)) {
      return true;  // a number, a literal or an error at the top level
    }
  }
  return true;
}

}  // namespace pk36
