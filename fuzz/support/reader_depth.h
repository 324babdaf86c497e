#pragma once

#include <string>

// What jsoncpp's Json::Reader, the reader code 310 parses with, makes of a
// text, and how deep it recursed doing so. Run it on a large stack: it
// recurses up to its own limit of 1,000 levels.
namespace fuzz {

struct ReaderRun {
  bool parsed = false;   // parse() returned true
  bool request = false;  // and the value is an object or null
  // The deepest the reader recursed, one level per value on the way down
  // (the top-level value is one), counted no further than cap + 1.
  int depth = 0;
};

ReaderRun run_reader(const std::string& text, int cap);

}  // namespace fuzz
