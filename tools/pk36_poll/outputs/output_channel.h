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
};

// Throws std::runtime_error when the log file cannot be opened (as
// base/append_file.h opens it).
OutputChannel separate_plugin_output(const std::string& plugin_log);

// With a log, the plug-in's lines wait in a scratch file on descriptor 1;
// this moves them to the log, each after the time and the slave whose
// device call wrote them ("21:09:41.123 slave 1: ..."; slave 0: none).
// Throws OutputClosed when the log or the scratch file cannot take them.
void relay_plugin_lines(int slave);

// Runs call with the plug-in's lines caught as well: they go on to the log
// (or /dev/null) afterwards, and are returned.
std::string catch_plugin_lines(const std::function<void()>& call);

// An output of the tool can no longer be written: its reader left (EPIPE)
// or the write failed otherwise (a full disk, EFBIG past ulimit -f). The
// run ends. The message names the output: "standard output", "trace file
// t.txt".
class OutputClosed : public std::runtime_error {
 public:
  explicit OutputClosed(int error, const std::string& output = "standard output",
                        const std::string& note = "");
  int error() const { return error_; }

 private:
  int error_;
};

// The name an output's failures give (standard output and standard error
// have theirs); close_output forgets it and closes the file.
void name_output(std::FILE* out, const std::string& name);
int close_output(std::FILE* out);

// Writes text to out whole and flushes it; throws OutputClosed when that
// fails. Text the output took only in part is taken back where it is a
// regular file, so that it ends with the last whole text (a CSV row, a JSON
// line, an exchange of the trace); elsewhere the message says it is cut.
void emit(std::FILE* out, const std::string& text);
// Flushes out; throws OutputClosed when that fails.
void flush_output(std::FILE* out);

}  // namespace pk36poll
