// Texts the screen and the trace build with printf's formatting.

#include "pk36_poll/base/printf_text.h"

#include <gtest/gtest.h>

#include <string>

using pk36poll::printf_text;

namespace {

// Around the size of the first try's buffer: nothing is cut off.
TEST(PrintfText, HoldsTheWholeTextWhateverItsLength) {
  for (int length : {0, 1, 254, 255, 256, 257, 4000}) {
    SCOPED_TRACE(length);
    const std::string wanted(static_cast<std::size_t>(length), 'x');
    EXPECT_EQ(printf_text("%s", wanted.c_str()), wanted);
    EXPECT_EQ(printf_text("%*s|", length, "y"),
              std::string(length > 1 ? length - 1 : 0, ' ') + "y|");
  }
}

TEST(PrintfText, FormatsNumbersAsPrintfDoes) {
  EXPECT_EQ(printf_text("%5d %6u 0x%04x", 72, 2311u, 2311u), "   72   2311 0x0907");
  EXPECT_EQ(printf_text("%.*f", 3, 12.3456), "12.346");
}

}  // namespace
