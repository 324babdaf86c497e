#pragma once

#include <string>

// JSON texts nested a given number of levels deep; the outermost bracket
// counts as one level.
namespace nested_text {

// {"a":{"a":...{}...}}
inline std::string objects(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(static_cast<std::size_t>(depth > 1 ? depth - 1 : 0), '}');
}

// {"a":{"a":...leaf...}}: the leaf is the depth-th value on the way down.
inline std::string in_objects(int depth, const std::string& leaf) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "{\"a\":";
  return text + leaf + std::string(static_cast<std::size_t>(depth > 1 ? depth - 1 : 0), '}');
}

// [[...[]...]]
inline std::string arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

// {"a":[[...[]...]]}: arrays inside the object a request is.
inline std::string arrays_in_object(int depth) { return "{\"a\":" + arrays(depth - 1) + "}"; }

}  // namespace nested_text
