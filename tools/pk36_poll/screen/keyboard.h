#pragma once

#include <string>

#include "pk36_poll/base/key_source.h"
#include "pk36_poll/line/line_watch.h"

// The keys of the table on a terminal: while it is drawn, what is typed is
// not echoed into the frame and is read a key at a time. q quits, p pauses
// (and resumes), n shows the next slave. Keys typed while an exchange waits
// for the line are read then too: q ends the wait at once, the others wait
// for the round's end.
namespace pk36poll {

class Keyboard : public LineWatch, public KeySource {
 public:
  // fd: the tool's standard input; nothing changes unless it is a terminal.
  explicit Keyboard(int fd);
  // Puts the terminal's modes back.
  ~Keyboard() override;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  int fd() const override { return active_ ? fd_ : -1; }
  char take() override;
  bool quit() const override { return quit_; }
  bool stop_now() override;

 private:
  int fd_;
  bool active_ = false;
  bool quit_ = false;
  std::string held_;  // keys typed during an exchange, for after it
};

bool is_quit_key(char key);

}  // namespace pk36poll
