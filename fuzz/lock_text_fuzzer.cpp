// A lock file's text as another program, or another user, may leave it:
// pk36-poll reads a holder's PID from it. Whatever the bytes, the answer is
// 0 or a positive PID that the text spells in decimal, with nothing after it
// but spaces and line ends.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pk36_poll/line/serial_lock.h"
#include "support/tool_check.h"

namespace {

// The oracle, written from the rule rather than from the parser: leading
// white space, an optional sign, digits, then only spaces and line ends.
bool spells(const std::string& text, pid_t pid) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long long value = 0;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > pid) return false;
    ++i;
  }
  if (i == digits || value != pid) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
  return i == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const pid_t pid = pk36poll::pid_in_lock_text(text);
  if (pid < 0) fuzz::tool_check_failed(__FILE__, __LINE__, "a negative PID");
  if (pid > 0 && !spells(text, pid))
    fuzz::tool_check_failed(__FILE__, __LINE__, "a PID the text does not spell");
  return 0;
}
