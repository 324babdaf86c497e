/*
 * Formats into a stack buffer first and runs a second pass into the string only when the text does
 * not fit.
 */
#include "pk36_poll/base/printf_text.h"

#include <cstdarg>
#include <cstdio>

namespace pk36poll {

std::string printf_text(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  std::string text;  // stays empty for a format the C library refuses
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof(small)) {
    text.assign(small, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    // One byte more for the terminating null, cut off again below.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace pk36poll
