#pragma once

// What an exchange keeps an eye on while it waits for the line, besides the
// line: the keys typed at the terminal, so that q acts at once.
namespace pk36poll {

class LineWatch {
 public:
  virtual ~LineWatch() = default;
  // The descriptor to wait on as well; -1: none.
  virtual int fd() const = 0;
  // Called when fd is readable; true: abandon the exchange.
  virtual bool stop_now() = 0;
};

}  // namespace pk36poll
