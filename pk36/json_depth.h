#pragma once

namespace pk36 {

// The deepest nesting of arrays and objects a code-310 request may have; the
// top-level object counts as one. A request is an object with a few plain
// members, so 16 levels leave it ample room. The JSON reader recurses once
// per level, taking about 270 bytes of stack a level for objects on the
// board (musl, mipsel; 510 on x86_64), and a 128 KiB thread ran out at a few
// hundred levels. At the bound the whole code-310 call takes 5.1 KiB on the
// board (9.1 KiB on x86_64), a small part of any host thread's stack.
constexpr int kMaxRequestDepth = 16;

// Whether the JSON reader, reading [begin, end), nests arrays and objects
// at most `limit` deep. The scan follows the reader's own tokens: brackets
// and braces count outside strings (escapes honoured) and comments; it ends
// where the reader's top-level value ends, at a top-level value that is not
// an array or object, and at a zero byte, after which the reader nests no
// further. A text the reader accepts thus measures its true depth, and no
// text can make the reader nest deeper than it measures.
bool nesting_within(const char* begin, const char* end, int limit);

}  // namespace pk36
