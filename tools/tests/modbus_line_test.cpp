// The real line on a pseudo-terminal, with the test as the meter: bytes that
// wait before a request are kept apart from its exchange and judged as the
// late reply to the request before; a failed read goes out again, a write
// never.

#include "pk36_poll/line/modbus_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pk36_poll/line/modbus_frame.h"

using namespace pk36poll;
using simhost::Reply;
using simhost::ReplyKind;
using simhost::Request;

namespace {

using Bytes = std::vector<uint8_t>;

// Long enough that the meter's side, on a loaded machine, answers in time.
constexpr int kTimeoutMs = 500;
// How long the meter's side waits for a request: far beyond any exchange.
constexpr int kRequestWaitMs = 20000;

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/pk36-line-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    int tool_end = -1;
    ASSERT_EQ(openpty(&meter_, &tool_end, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(meter_, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(meter_, TCSANOW, &raw), 0);
    device_ = ttyname(tool_end);
    // The tool's end stays open here too, so the pair lives between opens.
    tool_end_ = tool_end;
    SerialPortOptions port;
    port.lock_dir = dir_;
    line_ = ModbusLine::open_rtu(device_, simhost::SerialFraming{}, kTimeoutMs, port);
  }
  void TearDown() override {
    line_.reset();
    close(tool_end_);
    close(meter_);
    std::filesystem::remove_all(dir_);
  }

  // The next request as the meter reads it: n bytes, the rest kept.
  Bytes request(std::size_t n) {
    while (pending_.size() < n) {
      pollfd in{meter_, POLLIN, 0};
      if (poll(&in, 1, kRequestWaitMs) != 1) break;
      uint8_t b[64];
      const ssize_t k = read(meter_, b, sizeof(b));
      if (k <= 0) break;
      pending_.insert(pending_.end(), b, b + k);
    }
    const Bytes got(pending_.begin(), pending_.begin() + std::min(n, pending_.size()));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(got.size()));
    return got;
  }
  // Waits until bytes the meter sent can be read at the tool's end.
  void wait_delivered() const {
    pollfd in{tool_end_, POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, kRequestWaitMs), 1);
  }
  void send(const Bytes& bytes) const {
    ASSERT_EQ(write(meter_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  std::string dir_, device_;
  int meter_ = -1, tool_end_ = -1;
  Bytes pending_;
  std::unique_ptr<ModbusLine> line_;
};

const Request kRead = Request::read(70, 1);

Bytes reply_of(int slave, uint16_t value) {
  return reply_frame(slave, kRead, Reply::registers_read({value}), true);
}

TEST_F(PtyLine, BytesThatWaitedAreSetApartAndJudgedAsTheLateReplyBefore) {
  line_->set_retries(0);
  // Slave 1 says nothing in time; its reply is there before slave 2's request.
  const Reply silent = line_->exchange(1, kRead);
  EXPECT_EQ(silent.kind, ReplyKind::kSilent) << silent.error;
  EXPECT_EQ(request(8), request_frame(1, kRead, true));
  send(reply_of(1, 2301));
  wait_delivered();
  // The meter answers slave 2 as soon as its request is whole.
  Reply answered;
  {
    std::thread meter([&] {
      if (request(8) == request_frame(2, kRead, true)) send(reply_of(2, 2302));
    });
    answered = line_->exchange(2, kRead);
    meter.join();
  }
  ASSERT_TRUE(answered.ok) << answered.error;
  EXPECT_EQ(answered.registers, std::vector<uint16_t>{2302});
  EXPECT_EQ(line_->last_capture()->stale, reply_of(1, 2301));
  ASSERT_TRUE(line_->last_late());
  EXPECT_EQ(line_->last_late()->slave, 1);
  EXPECT_TRUE(line_->last_late()->waiting);
  EXPECT_EQ(line_->last_capture()->stale_reply_of, 1);
}

TEST_F(PtyLine, AFailedReadGoesOutAgainAndAWriteNever) {
  line_->set_retries(2);
  std::vector<Bytes> seen;
  std::thread meter([&] {
    // The first read is left unanswered, the second answered; then the write.
    seen.push_back(request(8));
    seen.push_back(request(8));
    send(reply_of(1, 2301));
    seen.push_back(request(8));
  });
  const Reply read = line_->exchange(1, kRead);
  const Reply write = line_->exchange(1, Request::write_one(40, 7));
  meter.join();
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.retries, 1);
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.retries, 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[2], request_frame(1, Request::write_one(40, 7), true));
  // Nothing more went out: the write was not sent again.
  pollfd in{meter_, POLLIN, 0};
  EXPECT_EQ(poll(&in, 1, 0), 0);
}

}  // namespace
