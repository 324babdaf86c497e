#pragma once

#include <string>
#include <vector>

// Sends standard output (file descriptor 1) to a temporary file for the life
// of the object, so a test can read back the plug-in's diagnostic lines.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written since the last call.
  std::string take();
  // The same, split into lines without their line feeds.
  std::vector<std::string> take_lines();

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
  long read_pos_ = 0;
};
