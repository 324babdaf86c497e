#pragma once

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

// The plug-in writes its diagnostic lines to standard output. The tool keeps
// its own output apart: it moves its standard output to a new descriptor and
// points descriptor 1, where the plug-in's lines go, at a log file or at
// /dev/null.
namespace pk36poll {

struct OutputChannel {
  std::FILE* out = nullptr;  // the tool's own standard output
  int fd = -1;               // its descriptor
  bool terminal = false;     // whether that is a terminal
};

// Throws std::runtime_error when the log file cannot be opened.
OutputChannel separate_plugin_output(const std::string& plugin_log);

// Runs call with the plug-in's lines caught as well: they go on to the log
// (or /dev/null) afterwards, and are returned.
std::string catch_plugin_lines(const std::function<void()>& call);

// The tool's standard output can no longer be written: its reader left
// (EPIPE) or the write failed otherwise (a full disk). The run ends.
class OutputClosed : public std::runtime_error {
 public:
  explicit OutputClosed(int error);
  int error() const { return error_; }

 private:
  int error_;
};

// Writes text to out and flushes it; throws OutputClosed when that fails.
void emit(std::FILE* out, const std::string& text);
// Flushes out; throws OutputClosed when that fails.
void flush_output(std::FILE* out);

}  // namespace pk36poll
