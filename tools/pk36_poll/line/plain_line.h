#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pk36_poll/line/line.h"
#include "simhost/transport.h"

// A line that only exchanges: the simulated one, or a replay's, which
// exchanges nothing. It keeps no bytes, hears no late reply, sends nothing
// again and takes no time that a watch would need to cut short.
namespace pk36poll {

class PlainLine : public Line {
 public:
  explicit PlainLine(std::unique_ptr<simhost::Transport> line) : line_(std::move(line)) {}

  simhost::Reply exchange(int slave, const simhost::Request& request) override {
    return line_->exchange(slave, request);
  }
  std::string name() const override { return line_->name(); }
  bool serial() const override { return line_->serial(); }

  // It takes no time: the waits change nothing.
  simhost::Reply exchange_within(int slave, const simhost::Request& request, int, int) override {
    return exchange(slave, request);
  }
  const Capture* last_capture() const override { return nullptr; }
  const Verdict* last_verdict() const override { return nullptr; }
  std::optional<LateReply> last_late() const override { return std::nullopt; }
  bool hears_late() const override { return false; }
  std::optional<LateReply> listen_for_late(int) override { return std::nullopt; }
  void set_retries(int) override {}
  void set_retry_observer(RetryObserver) override {}
  void set_watch(LineWatch*) override {}

 private:
  std::unique_ptr<simhost::Transport> line_;
};

}  // namespace pk36poll
