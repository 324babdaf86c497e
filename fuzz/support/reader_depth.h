#pragma once

#include <string>

// What jsoncpp's Json::Reader, the reader code 310 parses with, makes of a
// text, and whether it recursed past a number of levels doing so. Run it on
// a large stack: it recurses up to its own limit of 1,000 levels.
namespace fuzz {

struct ReaderRun {
  bool parsed = false;   // parse() returned true
  bool request = false;  // and the value is an object or null
  // The reader recursed more than cap levels on the whole text, one level per
  // value on the way down (the top-level value is one).
  bool past_cap = false;
};

ReaderRun run_reader(const std::string& text, int cap);

}  // namespace fuzz
