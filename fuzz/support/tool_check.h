#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// What the bench tool's input fuzzers check of a message it would print.
namespace fuzz {

[[noreturn]] inline void tool_check_failed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

// No byte a terminal acts on: no C0 control (a line end included), no DEL,
// no C1 control in its UTF-8 form, no byte that never starts UTF-8.
inline bool terminal_safe(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F || b == 0xC0 || b == 0xC1 || b >= 0xF5) return false;
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

}  // namespace fuzz

#define TOOL_CHECK(condition) \
  ((condition) ? (void)0 : ::fuzz::tool_check_failed(__FILE__, __LINE__, #condition))
