// Bytes from outside shown on a terminal or in a log: nothing that a
// terminal acts on gets through, and what is printable stays as it is.

#include "pk36_poll/base/shown_text.h"

#include <gtest/gtest.h>

#include <string>

using pk36poll::shown_text;

namespace {

struct Case {
  const char* what;
  std::string bytes;
  std::string shown;
};

TEST(ShownText, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
  const Case cases[] = {
      {"plain text", "slave 1 record 04ab", "slave 1 record 04ab"},
      {"printable UTF-8", "A\xE7\x9B\xB8\xE7\x94\xB5\xE5\x8E\x8B \xC3\xA9 \xF0\x9F\x98\x80",
       "A\xE7\x9B\xB8\xE7\x94\xB5\xE5\x8E\x8B \xC3\xA9 \xF0\x9F\x98\x80"},
      {"carriage return", "x\ry", "x\\x0Dy"},
      {"newline and tab", "a\nb\tc", "a\\x0Ab\\x09c"},
      {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1 control as UTF-8 (CSI)", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
      {"last C1 control and the first printable after it", "\xC2\x9F\xC2\xA0",
       "\\xC2\\x9F\xC2\xA0"},
      {"C1 control as one byte", "\x9b" "2J", "\\x9B2J"},
      {"overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
      {"overlong slash, three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past the last code point", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"sequence cut at the end", "ok\xE7\x9B", "ok\\xE7\\x9B"},
      {"continuation byte alone", "\x80x", "\\x80x"},
      {"backslash, as in JSON text", "\"\\u001b\"", "\"\\u001b\""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown_text(c.bytes), c.shown);
  }
}

// Every byte value alone: only the printable ASCII ones pass.
TEST(ShownText, NoSingleByteBesidesPrintableAsciiPasses) {
  for (int b = 0; b < 256; ++b) {
    const std::string shown = shown_text(std::string(1, static_cast<char>(b)));
    const bool printable = b >= 0x20 && b < 0x7F;
    EXPECT_EQ(shown.size(), printable ? 1u : 4u) << b;
  }
}

}  // namespace
