#pragma once

#include <string>
#include <string_view>

namespace pk36poll {

// Bytes from outside (a file, the plug-in's lines, a peer) as they may be
// shown on a terminal or written into a log line: printable UTF-8 as it is;
// every other byte as \xNN (C0 controls, newline and tab included, DEL, C1
// controls in either form, bytes that are no UTF-8), so that nothing moves
// the cursor, starts an escape sequence or makes a line of its own. A
// backslash stays as it is: JSON text and paths read as written.
std::string shown_text(std::string_view bytes);

}  // namespace pk36poll
