/*
 * Swaps descriptor 1 for a temporary file, which take() reads in pieces from read_pos_ onward,
 * until the destructor puts the saved descriptor back.
 */
#include "probes/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

StdoutCapture::StdoutCapture() {
  std::fflush(stdout);
  std::cout.flush();
  char path[] = "/tmp/pk36-stdout-XXXXXX";
  file_fd_ = mkstemp(path);
  if (file_fd_ < 0) throw std::runtime_error("mkstemp failed");
  // The name goes at once; the open descriptor keeps the file alive until it is closed.
  unlink(path);
  saved_fd_ = dup(STDOUT_FILENO);
  dup2(file_fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  std::cout.flush();
  dup2(saved_fd_, STDOUT_FILENO);
  close(saved_fd_);
  close(file_fd_);
}

std::string StdoutCapture::take() {
  std::fflush(stdout);
  std::cout.flush();
  std::string text;
  char buf[4096];
  for (;;) {
    // pread leaves alone the file offset shared with descriptor 1, so later output still lands at
    // the end.
    const ssize_t n = pread(file_fd_, buf, sizeof(buf), read_pos_);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    read_pos_ += n;
  }
  return text;
}

std::vector<std::string> StdoutCapture::take_lines() {
  const std::string text = take();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // "a\n\nb" gives "a", "" and "b".
    start = end + 1;
  }
  return lines;
}
