#pragma once

// The keys of the table on a terminal: while it is drawn, what is typed is
// not echoed into the frame and is read a key at a time. q quits, p pauses
// (and resumes), n shows the next slave.
namespace pk36poll {

class Keyboard {
 public:
  // fd: the tool's standard input; nothing changes unless it is a terminal.
  explicit Keyboard(int fd);
  // Puts the terminal's modes back.
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // The descriptor to wait on for a key, -1 when keys are not read.
  int fd() const { return active_ ? fd_ : -1; }
  // The next key typed, 0 when none is waiting.
  char take() const;

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace pk36poll
