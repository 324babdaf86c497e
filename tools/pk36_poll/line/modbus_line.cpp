#include "pk36_poll/line/modbus_line.h"

#include "pk36_poll/base/stop_signals.h"

#include <modbus/modbus.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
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

constexpr int kNoException = 0;

bool is_link_lost(int err) {
  return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == EBADF ||
         err == ECONNREFUSED || err == EIO || err == ENXIO || err == ENODEV;
}

int exception_of(int err) {
  const int code = err - MODBUS_ENOBASE;
  return (code >= MODBUS_EXCEPTION_ILLEGAL_FUNCTION && code < MODBUS_EXCEPTION_MAX) ? code
                                                                                    : kNoException;
}

void set_timeout(modbus_t* ctx, int timeout_ms) {
  const auto ms = static_cast<uint32_t>(timeout_ms);
  modbus_set_response_timeout(ctx, ms / 1000, (ms % 1000) * 1000);
  // No separate limit between bytes: the whole reply must arrive in time.
  modbus_set_byte_timeout(ctx, 0, 0);
}

void put_word(uint8_t* at, int value) {
  at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t get_word(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

// The request PDU of a write, preceded by the slave address, as libmodbus's
// raw request wants it. Returns its length.
int encode_write(int slave, const Request& request, uint8_t* out) {
  out[0] = static_cast<uint8_t>(slave);
  put_word(out + 2, request.address);
  if (request.kind == Request::Kind::kWriteOne) {
    out[1] = kWriteSingleRegister;
    put_word(out + 4, request.values.at(0));
    return 6;
  }
  out[1] = kWriteMultipleRegisters;
  put_word(out + 4, request.count);
  out[6] = static_cast<uint8_t>(2 * request.count);
  for (int k = 0; k < request.count; ++k) {
    put_word(out + 7 + 2 * k, request.values[static_cast<std::size_t>(k)]);
  }
  return 7 + 2 * request.count;
}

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

ModbusLine::ModbusLine(modbus_t* ctx, std::string name, TimeoutPolicy timeouts)
    : ctx_(ctx), name_(std::move(name)), timeouts_(std::move(timeouts)) {}

ModbusLine::~ModbusLine() {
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
  set_timeout(ctx, timeout_ms.value_or(kTcpTimeoutMs));
  if (modbus_connect(ctx) != 0) {
    throw std::runtime_error("cannot connect to " + host + ":" + port + ": " +
                             modbus_strerror(errno));
  }
  return line;
}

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
      modbus_close(ctx_);
      open_ = false;
      error = std::string("cannot reopen the line: ") + e.what();
    }
  }
  return open_;
}

Reply ModbusLine::exchange(int slave, const Request& request) {
  const int timeout_ms = timeouts_.ms_for(request);
  std::string error;
  if (renew_ && open_) {
    renew_ = false;
    if (!reopen(error)) return Reply::failure(error);
  }
  const bool reopened = !open_;
  if (reopened && !reopen(error)) return Reply::failure(error);
  Reply reply = attempt(slave, request, timeout_ms);
  reply.reconnected = reopened;
  if (open_ || request.kind != Request::Kind::kRead || stop_signals::requested()) return reply;
  // The line dropped under this read: reading again does no harm.
  if (!reopen(error)) return Reply::failure(reply.error + "; " + error);
  Reply again = attempt(slave, request, timeout_ms);
  again.reconnected = true;
  again.resent = true;
  return again;
}

Reply ModbusLine::attempt(int slave, const Request& request, int timeout_ms) {
  stop_signals::arm(modbus_get_socket(ctx_));
  Reply reply = attempt_armed(slave, request, timeout_ms);
  stop_signals::disarm();
  if (stop_signals::cut()) {
    // The descriptor is no longer the line's.
    open_ = false;
    return Reply::cut_short();
  }
  return reply;
}

Reply ModbusLine::attempt_armed(int slave, const Request& request, int timeout_ms) {
  set_timeout(ctx_, timeout_ms);
  // A reply that came after an earlier time-out must not pass for this one's.
  modbus_flush(ctx_);
  if (modbus_set_slave(ctx_, slave) != 0) {
    return Reply::failure("slave address " + std::to_string(slave) + " not usable on this line");
  }
  return request.kind == Request::Kind::kRead ? read(request, timeout_ms)
                                              : write(slave, request, timeout_ms);
}

Reply ModbusLine::read(const Request& request, int timeout_ms) {
  std::vector<uint16_t> registers(static_cast<std::size_t>(request.count));
  const auto read_registers = request.input ? modbus_read_input_registers : modbus_read_registers;
  if (read_registers(ctx_, request.address, request.count, registers.data()) < 0) {
    return failure(errno, timeout_ms);
  }
  return Reply::registers_read(std::move(registers));
}

// Writes go out as raw requests so that the meter's own echo can be handed
// to the device: libmodbus's write calls check the reply but do not return it.
Reply ModbusLine::write(int slave, const Request& request, int timeout_ms) {
  uint8_t frame[MODBUS_MAX_PDU_LENGTH + 1];
  const int length = encode_write(slave, request, frame);
  if (modbus_send_raw_request(ctx_, frame, length) < 0) return failure(errno, timeout_ms);
  uint8_t reply[MODBUS_MAX_ADU_LENGTH];
  const int got = modbus_receive_confirmation(ctx_, reply);
  if (got < 0) return failure(errno, timeout_ms);
  const int header = modbus_get_header_length(ctx_);
  if (got < header + 2 || reply[header - 1] != slave) {
    return Reply::failure("a reply that is not from slave " + std::to_string(slave));
  }
  const int function = reply[header];
  if (function == (frame[1] | kExceptionFlag)) return Reply::refused(reply[header + 1]);
  if (function != frame[1] || got < header + 5)
    return Reply::failure("a reply that does not fit the write");
  return Reply::write_echo(get_word(reply + header + 1), get_word(reply + header + 3));
}

Reply ModbusLine::failure(int err, int timeout_ms) {
  if (err == ETIMEDOUT) {
    renew_ = tcp_;
    return Reply::failure("no answer within " + std::to_string(timeout_ms) + " ms");
  }
  if (const int code = exception_of(err)) return Reply::refused(code);
  if (err == EMBBADCRC)
    return Reply::failure("a reply with a bad CRC (check baud rate, parity, wiring)");
  if (is_link_lost(err)) {
    open_ = false;
    return Reply::failure(std::string("line lost: ") + modbus_strerror(err));
  }
  return Reply::failure(std::string("a bad reply: ") + modbus_strerror(err));
}

}  // namespace pk36poll
