#pragma once

#include <functional>
#include <string>
#include <vector>

// The plug-in writes a diagnostic line on standard output per round and per
// control call. Measured loops run with file descriptor 1 on /dev/null, so the
// line costs what writing it costs, without a terminal's or a pipe's cost; the
// benchmark's own report goes to standard error or to a file.
namespace bench {

class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_fd_ = -1;
};

// The lines fn writes on standard output, without their line feeds.
std::vector<std::string> stdout_lines_of(const std::function<void()>& fn);

}  // namespace bench
