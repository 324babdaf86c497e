/*
 * Points file descriptor 1 at /dev/null for an object's life, or at a temporary file around one
 * call, and later restores it from a duplicate of the old target.
 */
#include "probes/quiet_stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace bench {

namespace {

// Points descriptor 1 at fd; returns a duplicate of what it pointed at.
int redirect_stdout(int fd) {
  // Text still buffered in stdio or iostream must leave before the switch, or it would come out at
  // the new target.
  std::fflush(stdout);
  std::cout.flush();
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0 || dup2(fd, STDOUT_FILENO) < 0) throw std::runtime_error("cannot redirect stdout");
  return saved;
}

void restore_stdout(int saved) {
  std::fflush(stdout);
  std::cout.flush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

}  // namespace

QuietStdout::QuietStdout() {
  const int null_fd = open("/dev/null", O_WRONLY);
  if (null_fd < 0) throw std::runtime_error("cannot open /dev/null");
  saved_fd_ = redirect_stdout(null_fd);
  close(null_fd);
}

QuietStdout::~QuietStdout() { restore_stdout(saved_fd_); }

std::vector<std::string> stdout_lines_of(const std::function<void()>& fn) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("cannot make a temporary file");
  const int saved = redirect_stdout(fileno(file));
  fn();
  restore_stdout(saved);

  std::vector<std::string> lines;
  // Writing through descriptor 1 moved the offset this file shares with it to the end.
  std::rewind(file);
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  // Keeps a last line that has no line feed.
  if (!line.empty()) lines.push_back(line);
  std::fclose(file);
  return lines;
}

}  // namespace bench
