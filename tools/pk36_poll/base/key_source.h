#pragma once

// Keys typed at the terminal, as the poll loop reads them between rounds
// (q, p and n); the table's keyboard (screen/keyboard.h) is one.
namespace pk36poll {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The descriptor to wait on for a key, -1 when keys are not read.
  virtual int fd() const = 0;
  // The next key typed, 0 when none is waiting.
  virtual char take() = 0;
  // Whether q was typed, during an exchange or between rounds.
  virtual bool quit() const = 0;
};

}  // namespace pk36poll
