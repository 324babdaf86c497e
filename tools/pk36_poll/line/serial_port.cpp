#include "pk36_poll/line/serial_port.h"

#include <linux/serial.h>
#include <modbus/modbus.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pk36poll {

namespace {

// ENOTTY is how a driver without the feature (a pseudo-terminal, a plain
// 16550, many USB adapters) answers; ENOSYS an emulator that does not pass
// the request on.
std::string refusal(const std::string& device, const std::string& what, int err) {
  std::string text = "cannot " + what + " on " + device + ": " + std::strerror(err);
  if (err == ENOTTY || err == ENOSYS) text += " (the port refuses: its driver cannot do this)";
  return text;
}

Rs485Settings set_kernel_rs485(modbus_t* ctx, const std::string& device,
                               const SerialPortOptions& o) {
  const int fd = modbus_get_socket(ctx);
  serial_rs485 conf{};
  Rs485Settings found;
  if (ioctl(fd, TIOCGRS485, &conf) == 0) {
    found = {conf.flags, conf.delay_rts_before_send, conf.delay_rts_after_send};
  }
  // libmodbus switches the mode on; the level of RTS and the delays are the
  // driver's further settings of the same ioctl.
  if (modbus_rtu_set_serial_mode(ctx, MODBUS_RTU_RS485) != 0) {
    throw std::runtime_error(refusal(device, "switch to the kernel's RS-485 mode", errno) +
                             "; leave out --rs485 for an adapter that switches by itself, or "
                             "use --rts-by-hand");
  }
  if (ioctl(fd, TIOCGRS485, &conf) != 0) {
    const int err = errno;
    restore_rs485(ctx, found);
    throw std::runtime_error(refusal(device, "read the RS-485 settings", err));
  }
  conf.flags |= SER_RS485_ENABLED;
  conf.flags &= ~(SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND);
  conf.flags |=
      o.rs485_rts == RtsWhileSending::kHigh ? SER_RS485_RTS_ON_SEND : SER_RS485_RTS_AFTER_SEND;
  conf.delay_rts_before_send = static_cast<__u32>(o.rs485_delay_before_ms);
  conf.delay_rts_after_send = static_cast<__u32>(o.rs485_delay_after_ms);
  if (ioctl(fd, TIOCSRS485, &conf) != 0) {
    const int err = errno;
    restore_rs485(ctx, found);
    throw std::runtime_error(refusal(device, "set the RS-485 RTS level and delays", err));
  }
  return found;
}

void set_rts_by_hand(modbus_t* ctx, const std::string& device, const SerialPortOptions& o) {
  // libmodbus ignores a failed RTS switch; ask the port once whether it has
  // modem lines at all.
  int lines = 0;
  if (ioctl(modbus_get_socket(ctx), TIOCMGET, &lines) != 0) {
    throw std::runtime_error(refusal(device, "drive RTS", errno));
  }
  const int mode = o.rts_level == RtsWhileSending::kHigh ? MODBUS_RTU_RTS_UP : MODBUS_RTU_RTS_DOWN;
  if (modbus_rtu_set_rts(ctx, mode) != 0) {
    throw std::runtime_error(refusal(device, "drive RTS", errno));
  }
  if (o.rts_delay_us >= 0 && modbus_rtu_set_rts_delay(ctx, o.rts_delay_us) != 0) {
    throw std::runtime_error(refusal(device, "set the RTS delay", errno));
  }
}

}  // namespace

std::optional<Rs485Settings> set_up_serial_port(modbus_t* ctx, const std::string& device,
                                                const SerialPortOptions& o) {
  // Nobody else opens the port while the tool has it (root may still).
  if (ioctl(modbus_get_socket(ctx), TIOCEXCL) != 0) {
    throw std::runtime_error(refusal(device, "take the port for this tool alone", errno));
  }
  if (o.rts_by_hand) set_rts_by_hand(ctx, device, o);
  if (!o.rs485) return std::nullopt;
  return set_kernel_rs485(ctx, device, o);
}

void restore_rs485(modbus_t* ctx, const Rs485Settings& settings) {
  serial_rs485 conf{};
  const int fd = modbus_get_socket(ctx);
  if (fd < 0 || ioctl(fd, TIOCGRS485, &conf) != 0) return;
  conf.flags = settings.flags;
  conf.delay_rts_before_send = settings.delay_before_ms;
  conf.delay_rts_after_send = settings.delay_after_ms;
  ioctl(fd, TIOCSRS485, &conf);
}

}  // namespace pk36poll
