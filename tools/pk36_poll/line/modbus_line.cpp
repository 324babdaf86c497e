#include "pk36_poll/line/modbus_line.h"

#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/base/wall_clock.h"
#include "pk36_poll/line/modbus_frame.h"

#include <modbus/modbus.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pk36poll {

using simhost::kExceptionFlag;
using simhost::kTcpTimeoutMs;
using simhost::kWriteMultipleRegisters;
using simhost::kWriteSingleRegister;
using simhost::Reply;
using simhost::Request;
using simhost::SerialFraming;
using simhost::TimeoutPolicy;

namespace {

// Errors after which the descriptor is useless: failure() clears open_ for these, and run() then
// reopens. An error outside this list leaves the line open.
bool is_link_lost(int err) {
  return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == EBADF ||
         err == ECONNREFUSED || err == EIO || err == ENXIO || err == ENODEV;
}

// Gaps in a reply worth showing: longer than RTU allows inside a frame.
constexpr double kShownGapBytes = 1.5;
constexpr double kShownGapMinMs = 1.0;
constexpr double kShownGapTcpMs = 5.0;
// A frame ends with 3.5 bytes of silence; USB adapters hand bytes over late.
constexpr double kFrameEndBytes = 3.5;
constexpr double kAdapterLatencyMs = 10.0;
constexpr double kTcpQuietMs = 20.0;
// RTU's silence between frames: 3.5 characters, and above 19200 baud a
// fixed 1.75 ms, as serial-line practice has it.
constexpr double kSilenceBytes = 3.5;
constexpr int kFixedSilenceAboveBaud = 19200;
constexpr double kFixedSilenceMs = 1.75;
// What may wait on the line before a request: a few late replies' worth.
// More, or no silence within the time-out, is a line that is never quiet.
constexpr std::size_t kWaitingKeptBytes = 1024;
constexpr std::size_t kReadChunkBytes = 256;
// The requests left unanswered whose late replies are still named.
constexpr std::size_t kUnansweredKept = 64;
// How long the last try listens on past its time-out for a late reply: a
// meter slower than this is found by raising --timeout, not by waiting.
constexpr int kLateListenMaxMs = 1000;
// Bytes read this soon after the look began were there already.
constexpr double kAlreadyThereMs = 0.5;
// An exchange's bytes: enough to find a reply among noise, and no more.
constexpr std::size_t kReceivedLimitBytes = 4096;

// The monotonic clock keeps deadlines and byte times right when the system time is set during a
// wait.
double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double byte_ms(const SerialFraming& framing) {
  return simhost::bits_per_byte(framing) * 1000.0 / framing.baud;
}

double silence_ms(const SerialFraming& framing) {
  return framing.baud > kFixedSilenceAboveBaud ? kFixedSilenceMs : kSilenceBytes * byte_ms(framing);
}

std::string waiting_text(std::size_t bytes, double waited_ms, double silence) {
  const std::string what =
      bytes > kWaitingKeptBytes
          ? "more than " + std::to_string(kWaitingKeptBytes) +
                printf_text(" bytes came in %.1f ms", waited_ms)
          : printf_text("bytes kept coming for %.0f ms (%zu, never %.2f ms of silence)", waited_ms,
                        bytes, silence);
  return "the line was never quiet: " + what +
         " before the request could go out (another master on the line, or a device that sends "
         "without being asked)";
}

// libmodbus takes seconds and microseconds apart: 1500 ms becomes 1 s and 500000 us.
void set_timeout(modbus_t* ctx, int timeout_ms) {
  const auto ms = static_cast<uint32_t>(timeout_ms);
  modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
  // No separate limit between bytes: the whole reply must arrive in time.
  modbus_set_byte_timeout(ctx, 0, 0);
}

// Resolves the name once beforehand, only for the error text: a wrong host name is reported in the
// resolver's own words. The addresses found are dropped, and libmodbus looks them up again.
void check_resolvable(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    throw std::runtime_error("cannot connect to " + host + ":" + port + ": " + gai_strerror(rc));
  }
  freeaddrinfo(found);
}

}  // namespace

// Takes ownership of ctx: from here on the destructor closes and frees it, also when an opening
// function throws halfway.
ModbusLine::ModbusLine(modbus_t* ctx, std::string name, TimeoutPolicy timeouts)
    : ctx_(ctx), name_(std::move(name)), timeouts_(std::move(timeouts)) {}

ModbusLine::~ModbusLine() {
  // The settings can be put back only through a descriptor that is still open, so this comes
  // before the close. lock_ is destroyed after this body, so the lock file outlasts the open port.
  if (rs485_found_ && open_) restore_rs485(ctx_, *rs485_found_);
  modbus_close(ctx_);
  modbus_free(ctx_);
}

std::unique_ptr<ModbusLine> ModbusLine::open_rtu(const std::string& device,
                                                 const SerialFraming& framing,
                                                 std::optional<int> timeout_ms,
                                                 const SerialPortOptions& port) {
  modbus_t* ctx = modbus_new_rtu(device.c_str(), framing.baud, framing.parity, framing.data_bits,
                                 framing.stop_bits);
  if (ctx == nullptr) {
    throw std::runtime_error("cannot use serial device " + device + ": " + modbus_strerror(errno));
  }
  const std::string name = "RTU " + device + " " + std::to_string(framing.baud) + " " +
                           std::to_string(framing.data_bits) + framing.parity +
                           std::to_string(framing.stop_bits);
  std::unique_ptr<ModbusLine> line(new ModbusLine(ctx, name, {timeout_ms, framing}));
  std::string warning;
  // Locked before the port is opened, so a port held by another process is not touched. DeviceBusy
  // thrown here leaves through line, which frees ctx.
  line->lock_ = SerialLock::acquire(device, port.lock_dir, warning);
  if (!warning.empty()) std::fprintf(stderr, "pk36-poll: warning: %s\n", warning.c_str());
  line->device_ = device;
  line->port_ = port;
  if (modbus_connect(ctx) != 0) {
    const int err = errno;
    // The port's exclusive mode, held by a process without a lock file.
    if (err == EBUSY) throw DeviceBusy("device busy: " + device + " is open in another program");
    throw std::runtime_error("cannot open serial device " + device + ": " + modbus_strerror(err));
  }
  line->rs485_found_ = set_up_serial_port(ctx, device, port);
  line->framing_ = framing;
  return line;
}

std::unique_ptr<ModbusLine> ModbusLine::open_tcp(const std::string& host, const std::string& port,
                                                 std::optional<int> timeout_ms) {
  check_resolvable(host, port);
  modbus_t* ctx = modbus_new_tcp_pi(host.c_str(), port.c_str());
  if (ctx == nullptr)
    throw std::runtime_error(std::string("cannot connect: ") + modbus_strerror(errno));
  std::unique_ptr<ModbusLine> line(
      new ModbusLine(ctx, "TCP " + host + ":" + port, {timeout_ms, std::nullopt}));
  line->tcp_ = true;
  // Set before connecting, because libmodbus limits the connection attempt by the response
  // time-out too.
  set_timeout(ctx, timeout_ms.value_or(kTcpTimeoutMs));
  if (modbus_connect(ctx) != 0) {
    throw std::runtime_error("cannot connect to " + host + ":" + port + ": " +
                             modbus_strerror(errno));
  }
  return line;
}

// Leaves open_ telling whether the line can be used, and fills error when it cannot. The lock file
// is kept throughout, so no other process that honours it slips in between close and connect.
bool ModbusLine::reopen(std::string& error) {
  modbus_close(ctx_);
  open_ = modbus_connect(ctx_) == 0;
  if (!open_) {
    error = std::string("cannot reopen the line: ") + modbus_strerror(errno);
    return false;
  }
  if (!device_.empty()) {
    try {
      // The RS-485 settings found at the start stay the ones to put back.
      set_up_serial_port(ctx_, device_, port_);
    } catch (const std::runtime_error& e) {
      // A port that opened but refused its settings is closed again, so that no request goes out
      // with the wrong RTS handling.
      modbus_close(ctx_);
      open_ = false;
      error = std::string("cannot reopen the line: ") + e.what();
    }
  }
  return open_;
}

Reply ModbusLine::exchange(int slave, const Request& request) {
  const int ms = timeouts_.ms_for(request);
  const bool resend = request.kind == Request::Kind::kRead;
  // The last try listens on past its time-out, for a late reply to name.
  const auto waits = [&](int done) {
    return Waits{ms, ms, !resend || done >= retries_ ? std::min(ms, kLateListenMaxMs) : 0};
  };
  double started = now_ms();
  Reply reply = run(slave, request, waits(0));
  // A failed read goes out again; a write is never re-sent: it may have
  // been carried out, and only its reply was lost.
  while (resend && !reply.ok && reply.exception == 0 && !reply.interrupted &&
         reply.retries < retries_ && !stop_signals::requested()) {
    if (on_retry_) on_retry_(slave, request, reply, now_ms() - started);
    const int done = reply.retries + 1;
    started = now_ms();
    reply = run(slave, request, waits(done));
    reply.retries = done;
  }
  return reply;
}

Reply ModbusLine::exchange_within(int slave, const Request& request, int first_byte_ms,
                                  int whole_ms) {
  // The whole reply never gets less time than its first byte: 300 and 200 become 300 and 300.
  return run(slave, request, {first_byte_ms, std::max(first_byte_ms, whole_ms)});
}

Reply ModbusLine::run(int slave, const Request& request, Waits waits) {
  late_.reset();
  std::string error;
  if (renew_ && open_) {
    renew_ = false;
    if (!reopen(error)) return Reply::failure(error);
  }
  const bool reopened = !open_;
  if (reopened && !reopen(error)) return Reply::failure(error);
  Reply reply = attempt(slave, request, waits);
  reply.reconnected = reopened;
  if (open_ || request.kind != Request::Kind::kRead || stop_signals::requested()) return reply;
  // The line dropped under this read: reading again does no harm.
  if (!reopen(error)) return Reply::failure(reply.error + "; " + error);
  Reply again = attempt(slave, request, waits);
  again.reconnected = true;
  again.resent = true;
  return again;
}

Reply ModbusLine::attempt(int slave, const Request& request, Waits waits) {
  stop_signals::arm(modbus_get_socket(ctx_));
  // A stop signal may cut the descriptor only between arm and disarm. If it did, whatever came
  // back is replaced by cut_short, and open_ is cleared so that the destructor leaves the RS-485
  // settings alone.
  Reply reply = attempt_armed(slave, request, waits);
  stop_signals::disarm();
  if (stop_signals::cut()) {
    // The descriptor is no longer the line's.
    open_ = false;
    return Reply::cut_short();
  }
  return reply;
}

Reply ModbusLine::attempt_armed(int slave, const Request& request, Waits waits) {
  capture_ = Capture{};
  verdict_ = Verdict{};
  capture_.tcp = tcp_;
  capture_.gap_ms =
      framing_ ? std::max(kShownGapBytes * byte_ms(*framing_), kShownGapMinMs) : kShownGapTcpMs;
  if (modbus_set_slave(ctx_, slave) != 0) {
    return Reply::failure("slave address " + std::to_string(slave) + " not usable on this line");
  }
  int err = 0;
  std::string why;
  if (!settle(waits.whole_ms, err, why)) {
    if (err != 0) return failure(err);
    renew_ = tcp_;
    return Reply::failure(why, simhost::ReplyKind::kNoise);
  }
  judge_waiting();
  double sent_at = 0;
  if (!send(slave, request, sent_at, err)) return failure(err);
  Expected expected{slave, function_of(request),
                    request.kind == Request::Kind::kRead ? request.count : -1, transaction_};
  if (previous_ && previous_->failed && previous_->expected.slave != slave)
    expected.previous_slave = previous_->expected.slave;
  bool received = receive(expected, waits, sent_at, err);
  verdict_ = judge(capture_, expected);
  note_late_frame(expected, sent_at);
  previous_ = Asked{expected, capture_.sent, sent_at, true};
  unanswered(slave, sent_at);
  if (received && waits.late_ms > 0 && verdict_.finding != Finding::kReply &&
      may_complete(verdict_)) {
    const std::optional<Reply> late = listen_late(expected, waits, sent_at);
    if (late) return *late;
  }
  if (!received || err != 0) {
    if (err != 0) return failure(err);
    // A key ended the wait; a reply may still come.
    renew_ = tcp_;
    return Reply::cut_short();
  }
  return reply_of(request, expected, waits);
}

Reply ModbusLine::reply_of(const Request& request, const Expected& expected, Waits waits) {
  const Verdict& verdict = verdict_;
  if (verdict.finding == Finding::kReply) {
    answered();
    if (const int code = frame_exception(capture_, verdict)) return Reply::refused(code);
    const std::vector<uint16_t> words = frame_words(capture_, verdict);
    if (request.kind == Request::Kind::kRead) return Reply::registers_read(words);
    return Reply::write_echo(words.at(0), words.at(1));
  }
  // What is left of a bad exchange, or a late reply, must not meet the next request.
  renew_ = tcp_;
  const int waited = capture_.received.empty() ? waits.first_byte_ms : waits.whole_ms;
  return Reply::failure(finding_text(verdict, capture_, expected, waited),
                        kind_of(verdict, expected));
}

std::optional<Reply> ModbusLine::listen_late(const Expected& expected, Waits waits,
                                             double sent_at) {
  int err = 0;
  const Waits longer{waits.first_byte_ms + waits.late_ms, waits.whole_ms + waits.late_ms, 0};
  if (!receive(expected, longer, sent_at, err)) {
    if (err != 0) return failure(err);
    renew_ = tcp_;
    return Reply::cut_short();
  }
  const Verdict v = judge(capture_, expected);
  if (v.finding != Finding::kReply) return std::nullopt;
  verdict_ = v;
  answered();
  // The whole reply has to fit in the time-out: its last byte's time.
  const LateReply late{expected.slave, capture_.received_ms[v.start + v.length - 1], false};
  return Reply::failure(late_reply_text(late, tcp_), simhost::ReplyKind::kLate);
}

void ModbusLine::judge_waiting() {
  if (!previous_ || !previous_->failed || capture_.stale.empty()) return;
  // What waited, as the reply to the request before would have been seen.
  Capture before;
  before.tcp = tcp_;
  before.sent = previous_->sent;
  before.received = capture_.stale;
  for (double at : stale_at_) before.received_ms.push_back(at - previous_->sent_at_ms);
  const Verdict v = judge(before, previous_->expected);
  if (v.finding != Finding::kReply) return;
  late_ = LateReply{previous_->expected.slave, before.received_ms[v.start + v.length - 1],
                    stale_was_waiting_};
  capture_.stale_reply_of = previous_->expected.slave;
  answered();
}

void ModbusLine::unanswered(int slave, double sent_at) {
  unanswered_[slave] = sent_at;
  if (unanswered_.size() <= kUnansweredKept) return;
  // The longest unanswered is the least likely to answer now.
  unanswered_.erase(
      std::min_element(unanswered_.begin(), unanswered_.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; }));
}

void ModbusLine::answered() {
  previous_->failed = false;
  unanswered_.erase(previous_->expected.slave);
}

void ModbusLine::note_late_frame(const Expected&, double sent_at) {
  const Verdict& v = verdict_;
  if (late_ || v.aside != Finding::kOtherSlave) return;
  const auto asked = unanswered_.find(v.aside_other);
  if (asked == unanswered_.end()) return;
  // The whole reply has to fit in the time-out: its last byte's time.
  const double last = capture_.received_ms[v.aside_start + v.aside_length - 1];
  late_ = LateReply{v.aside_other, sent_at - asked->second + last, false};
  unanswered_.erase(asked);
}

std::optional<ModbusLine::LateReply> ModbusLine::listen_for_late(int within_ms) {
  late_.reset();
  if (!previous_ || !previous_->failed || !open_) return std::nullopt;
  stop_signals::arm(modbus_get_socket(ctx_));
  capture_ = Capture{};
  capture_.tcp = tcp_;
  capture_.sent = previous_->sent;
  int err = 0;
  const bool heard =
      receive(previous_->expected, {within_ms, within_ms, 0}, previous_->sent_at_ms, err);
  stop_signals::disarm();
  if (stop_signals::cut()) open_ = false;
  if (!heard) return std::nullopt;
  verdict_ = judge(capture_, previous_->expected);
  if (verdict_.finding != Finding::kReply) return std::nullopt;
  const Verdict& v = verdict_;
  late_ = LateReply{previous_->expected.slave, capture_.received_ms[v.start + v.length - 1], false};
  answered();
  return late_;
}

bool ModbusLine::settle(int within_ms, int& err, std::string& why) {
  const int fd = modbus_get_socket(ctx_);
  const double silence = framing_ ? silence_ms(*framing_) : 0.0;
  const double give_up = now_ms() + within_ms;
  std::size_t read_total = 0;
  stale_at_.clear();
  stale_was_waiting_ = false;
  for (bool first = true;; first = false) {
    const double t = now_ms();
    const double quiet_at = last_activity_ms_ + silence;
    // Past the silence, one look without waiting: a byte may have just come.
    const double wait = std::max(0.0, std::min(quiet_at, give_up) - t);
    pollfd waiting{fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::ceil(wait)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      err = errno;
      return false;
    }
    if (ready == 0 || (waiting.revents & POLLIN) == 0) {
      if (now_ms() >= quiet_at) return true;
      if (now_ms() < give_up) continue;
    } else {
      uint8_t buffer[kReadChunkBytes];
      const ssize_t got = ::read(fd, buffer, sizeof(buffer));
      if (got <= 0) return true;  // the exchange finds out what happened to the line
      last_activity_ms_ = now_ms();
      // There before the first look: when they came is not known.
      if (first && (wait <= 0 || last_activity_ms_ - (give_up - within_ms) < kAlreadyThereMs))
        stale_was_waiting_ = true;
      read_total += static_cast<std::size_t>(got);
      const std::size_t room =
          kWaitingKeptBytes - std::min(kWaitingKeptBytes, capture_.stale.size());
      const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
      capture_.stale.insert(capture_.stale.end(), buffer, buffer + kept);
      stale_at_.insert(stale_at_.end(), kept, last_activity_ms_);
      if (read_total <= kWaitingKeptBytes && now_ms() < give_up) continue;
    }
    why = waiting_text(read_total, now_ms() - (give_up - within_ms), silence);
    return false;
  }
}

bool ModbusLine::send(int slave, const Request& request, double& sent_at, int& err) {
  const int fd = modbus_get_socket(ctx_);
  const std::vector<uint8_t> pdu = request_frame(slave, request, false);
  if (!tcp_) {
    capture_.sent = request_frame(slave, request, true);
    // libmodbus adds the CRC and switches RTS where it is asked to. The
    // waits count from the write's start: no reply can come before it.
    sent_at = now_ms();
    if (modbus_send_raw_request(ctx_, pdu.data(), static_cast<int>(pdu.size())) < 0) {
      err = errno;
      return false;
    }
    // The request is on the wire for its bytes' time after the write.
    capture_.sent_clock = clock_time_ms_text();
    capture_.request_wire_ms = static_cast<double>(capture_.sent.size()) * byte_ms(*framing_);
    last_activity_ms_ = now_ms() + capture_.request_wire_ms;
    return true;
  }
  ++transaction_;
  std::vector<uint8_t>& frame = capture_.sent;
  frame = {static_cast<uint8_t>(transaction_ >> 8), static_cast<uint8_t>(transaction_ & 0xFF), 0, 0,
           static_cast<uint8_t>(pdu.size() >> 8),   static_cast<uint8_t>(pdu.size() & 0xFF)};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  sent_at = now_ms();
  for (std::size_t done = 0; done < frame.size();) {
    const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd out{fd, POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && poll(&out, 1, kTcpTimeoutMs) == 1) continue;
    err = n < 0 && errno != EAGAIN ? errno : ECONNRESET;
    return false;
  }
  capture_.sent_clock = clock_time_ms_text();
  return true;
}

bool ModbusLine::receive(const Expected& expected, Waits waits, double start, int& err) {
  const int fd = modbus_get_socket(ctx_);
  // Bytes that can no longer become the reply: the frame ends with the silence after it.
  const double quiet_ms =
      framing_ ? kFrameEndBytes * byte_ms(*framing_) + kAdapterLatencyMs : kTcpQuietMs;
  int watched = watch_ != nullptr ? watch_->fd() : -1;
  Verdict verdict = judge(capture_, expected);
  double last = capture_.received.empty() ? start : start + capture_.received_ms.back();
  for (;;) {
    if (capture_.received.size() >= kReceivedLimitBytes) return true;
    const double t = now_ms();
    double deadline = start + waits.first_byte_ms;
    if (!capture_.received.empty()) {
      deadline = start + waits.whole_ms;
      if (!may_complete(verdict)) deadline = std::min(deadline, last + quiet_ms);
    }
    if (t >= deadline) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {watched, POLLIN, 0}};
    const int ready = poll(fds, watched >= 0 ? 2 : 1, static_cast<int>(std::ceil(deadline - t)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      err = errno;
      return false;
    }
    if (watched >= 0 && fds[1].revents != 0) {
      if (watch_->stop_now()) return false;
      // A terminal that hung up stays readable: watch it no more.
      if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) watched = -1;
    }
    if (fds[0].revents == 0) continue;
    uint8_t buffer[kReadChunkBytes];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    const bool hung_up = (fds[0].revents & (POLLHUP | POLLERR)) != 0;
    if (got == 0 && (tcp_ || hung_up || stop_signals::requested())) {
      err = ECONNRESET;
      return false;
    }
    if (got == 0) {
      // A serial port reads nothing at once (no minimum set): what made it
      // readable was read by another program.
      capture_.taken_by_another = true;
      continue;
    }
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Readable a moment ago: another program on the port took the bytes.
        capture_.taken_by_another = true;
        continue;
      }
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    last = now_ms();
    last_activity_ms_ = last;
    capture_.received.insert(capture_.received.end(), buffer, buffer + got);
    capture_.received_ms.insert(capture_.received_ms.end(), static_cast<std::size_t>(got),
                                last - start);
    verdict = judge(capture_, expected);
    // A line that floods: what came is judged, the rest waits for the next request's check.
    if (complete_reply(verdict)) return true;
  }
}

Reply ModbusLine::failure(int err) {
  if (is_link_lost(err)) {
    open_ = false;
    return Reply::failure(std::string("line lost: ") + modbus_strerror(err));
  }
  return Reply::failure(std::string("a bad exchange: ") + modbus_strerror(err));
}

}  // namespace pk36poll
