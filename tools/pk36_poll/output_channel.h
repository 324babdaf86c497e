#pragma once

#include <cstdio>
#include <string>

// The plug-in writes its diagnostic lines to standard output. The tool keeps
// its own output apart: it moves its standard output to a new descriptor and
// points descriptor 1, where the plug-in's lines go, at a log file or at
// /dev/null.
namespace pk36poll {

struct OutputChannel {
  std::FILE* out = nullptr;  // the tool's own standard output
  bool terminal = false;     // whether that is a terminal
};

// Throws std::runtime_error when the log file cannot be opened.
OutputChannel separate_plugin_output(const std::string& plugin_log);

}  // namespace pk36poll
