// How long a scan waits for each address, and how it names those that answered.

#include "pk36_poll/run/scan.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include <gtest/gtest.h>

using namespace pk36poll;
using simhost::Request;

namespace {

const Request kAsk = Request::read(70, 1);

TEST(ScanTimeouts, FollowTheBaudRateAndTheAnswersMeasured) {
  // 9600 8N1: the request and one byte back are 9 bytes, 9.4 ms on the wire.
  ScanTimeouts serial(std::nullopt, simhost::SerialFraming{});
  EXPECT_EQ(serial.first_byte_ms(kAsk), 60);  // before any answer: 50 ms for the meter
  serial.answered(kAsk, 12.0);                // a quick one: twice 2.6 ms + 10, at least 20
  EXPECT_EQ(serial.first_byte_ms(kAsk), 30);
  EXPECT_EQ(serial.whole_ms(kAsk), simhost::serial_timeout_ms(simhost::SerialFraming{}, kAsk));
  serial.answered(kAsk, 39.4);  // a slower one sets the pace: twice 30 ms + 10
  EXPECT_EQ(serial.first_byte_ms(kAsk), 80);
  serial.answered(kAsk, 60.0);  // twice the slowest, up to a bound
  EXPECT_EQ(serial.first_byte_ms(kAsk), 110);
  serial.answered(kAsk, 150.0);  // past it: the slowest fits, with the margin
  EXPECT_EQ(serial.first_byte_ms(kAsk), 160);

  ScanTimeouts fast(std::nullopt, simhost::SerialFraming{19200, 'E', 8, 1});
  EXPECT_EQ(fast.first_byte_ms(kAsk), 56);  // 9 bytes of 11 bits at 19200: 5.2 ms

  ScanTimeouts tcp(std::nullopt, std::nullopt);
  EXPECT_EQ(tcp.first_byte_ms(kAsk), kTcpScanTimeoutMs);
  tcp.answered(kAsk, 1.0);
  EXPECT_EQ(tcp.first_byte_ms(kAsk), kTcpScanMinMs);
  tcp.answered(kAsk, 40.0);  // a gateway relaying to a serial line
  EXPECT_EQ(tcp.first_byte_ms(kAsk), 90);

  ScanTimeouts given(500, simhost::SerialFraming{});
  given.answered(kAsk, 1.0);
  EXPECT_EQ(given.first_byte_ms(kAsk), 500);
  EXPECT_EQ(given.whole_ms(kAsk), 500);
}

TEST(AddressList, RunsOfThreeOrMoreBecomeRanges) {
  EXPECT_EQ(address_list({}), "");
  EXPECT_EQ(address_list({2}), "2");
  EXPECT_EQ(address_list({2, 3, 7, 8, 9, 10, 247}), "2, 3, 7-10, 247");
}

}  // namespace

namespace {

// Meters on a line in virtual time: each answers its request after its
// turnaround; a reply that comes after its wait shows up in a later one.
class SlowLine {
 public:
  explicit SlowLine(std::map<int, double> turnaround) : turnaround_(std::move(turnaround)) {}

  // Nothing sent: a reply due within the wait, late.
  std::optional<LateAnswer> listen(int within_ms) {
    for (const Pending& p : pending_) {
      if (p.due <= p.sent + within_ms) return LateAnswer{p.slave, p.due - p.sent};
    }
    return std::nullopt;
  }

  ScanAnswer ask(int slave, int first_byte_ms) {
    ScanAnswer answer;
    const double wait = first_byte_ms;
    for (auto p = pending_.begin(); p != pending_.end(); ++p) {
      if (p->due > now_ + wait) continue;
      answer.late_slave = p->slave;
      answer.late_ms = p->due - p->sent;
      pending_.erase(p);
      break;
    }
    const auto meter = turnaround_.find(slave);
    if (meter != turnaround_.end() && meter->second <= wait) {
      answer.reply = simhost::Reply::registers_read({static_cast<uint16_t>(2300 + slave)});
      answer.first_byte_ms = meter->second;
      now_ += meter->second;
      return answer;
    }
    if (meter != turnaround_.end()) pending_.push_back({slave, now_, now_ + meter->second});
    answer.reply = simhost::Reply::failure("no answer", simhost::ReplyKind::kSilent);
    now_ += wait;
    return answer;
  }

 private:
  struct Pending {
    int slave;
    double sent, due;
  };
  std::map<int, double> turnaround_;
  std::vector<Pending> pending_;
  double now_ = 0;
};

TEST(ScanLine, FindsMetersSlowerThanItsWaitAndNamesTheirTime) {
  for (double slow : {30.0, 150.0, 400.0}) {
    SCOPED_TRACE(slow);
    SlowLine line({{1, slow}, {5, slow}, {8, slow}});
    std::vector<int> asked;
    const ScanAsk ask = [&](int slave, const Request&, int first_ms, int) {
      asked.push_back(slave);
      return line.ask(slave, first_ms);
    };
    ScanTimeouts timeouts(std::nullopt, simhost::SerialFraming{});
    std::FILE* out = std::tmpfile();
    ScanOutput output;
    output.out = out;
    const volatile std::sig_atomic_t stop = 0;
    const ScanResult result = scan_line(ask, timeouts, {1, 8}, output, &stop);
    std::fclose(out);
    std::vector<int> found = result.answered;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int>{1, 5, 8}));
    EXPECT_EQ(result.silent, 5);
    EXPECT_EQ(result.asked, 8);
    // A meter slower than the first wait is late; once one was, the wait covers the others.
    if (slow > timeouts.first_byte_ms(kAsk)) ADD_FAILURE() << "the wait never widened";
    for (const LateAnswer& late : result.late) EXPECT_DOUBLE_EQ(late.after_ms, slow);
    EXPECT_EQ(result.late.empty(), slow <= 50.0);
  }
}

TEST(ScanLine, AfterTheLastAddressWaitsOutTheTimeOut) {
  // With a line that can listen without sending, and without.
  for (const bool listens : {true, false}) {
    SCOPED_TRACE(listens);
    SlowLine line({{4, 150.0}});
    const ScanAsk ask = [&](int slave, const Request&, int first_ms, int) {
      return line.ask(slave, first_ms);
    };
    ScanListen listen;
    if (listens) listen = [&](int within_ms) { return line.listen(within_ms); };
    ScanTimeouts timeouts(std::nullopt, simhost::SerialFraming{});
    std::FILE* out = std::tmpfile();
    ScanOutput output;
    output.out = out;
    const volatile std::sig_atomic_t stop = 0;
    const ScanResult result = scan_line(ask, timeouts, {1, 4}, output, &stop, listen);
    std::rewind(out);
    std::string text(4096, '\0');
    text.resize(std::fread(&text[0], 1, text.size(), out));
    std::fclose(out);
    EXPECT_EQ(result.answered, std::vector<int>{4});
    EXPECT_EQ(result.silent, 3);
    EXPECT_NE(text.find("slave 4: answered late, after 150 ms (register 70 = 2304)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; late: 4 after 150 ms\n"), std::string::npos) << text;
  }
}

TEST(ScanHint, NamesWhatWasNotTried) {
  const ScanRange whole;
  const std::string wider =
      "(--scan " + std::to_string(whole.first) + "-" + std::to_string(whole.last) + ")";
  const std::string serial = scan_hint(whole, true, false);
  EXPECT_EQ(
      serial.rfind("nothing answered: try other serial settings (--baud all --parity all)", 0), 0u)
      << serial;
  EXPECT_EQ(serial.find(wider), std::string::npos) << serial;
  EXPECT_NE(serial.find("--timeout "), std::string::npos) << serial;
  const std::string tcp = scan_hint({1, 10}, false, false);
  EXPECT_NE(tcp.find(wider), std::string::npos) << tcp;
  EXPECT_EQ(tcp.find("--baud"), std::string::npos) << tcp;
  // Several settings tried already: not those again.
  EXPECT_EQ(scan_hint(whole, true, true).find("--baud"), std::string::npos);
}

}  // namespace
