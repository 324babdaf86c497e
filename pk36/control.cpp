#include <cstdint>
#include <cstring>
#include <string>

#include <json/value.h>

#include "pk36/control_codes.h"
#include "pk36/pk36.h"
#include "pk36/register_map.h"
#include "pk36/request_text.h"
#include "unidata/diag_line.h"

using pk36::CMD_GET_SNAPSHOT;
using pk36::CMD_GET_SNAPSHOT_REF;
using pk36::CMD_OPEN_PORT;
using pk36::CMD_SIGNAL_ID;
using pk36::CMD_WRITE_REGISTER;
using pk36::CMD_WRITE_REGISTERS;
using pk36::kMaxWriteRegisters;
using pk36::WRITE_PENDING;

namespace {

// The caller's output capacity; a missing buffer or a negative length holds
// nothing.
int capacity(const void* out, int out_len) { return (out == nullptr || out_len < 0) ? 0 : out_len; }

// Input word k: the 16-bit value at byte 2k, in the machine's byte order. The
// buffer may be unaligned.
uint16_t input_word(const void* in, int k) {
  uint16_t word;
  std::memcpy(&word, static_cast<const unsigned char*>(in) + 2 * k, sizeof(word));
  return word;
}

}  // namespace

int PK36::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                          int& written) {
  diag_line({"PK36::DeviceIoControl ", DiagNumber(static_cast<int32_t>(code))});

  switch (code) {
    case CMD_WRITE_REGISTER:
      return WriteRegister(in, in_len);
    case CMD_WRITE_REGISTERS:
      return WriteRegisters(in, in_len);
    case CMD_SIGNAL_ID:
      return SignalId(in, in_len, out, out_len, written);
    case CMD_OPEN_PORT:
      StartExchange(code);
      return KVXVDevice::DeviceIoControl(code, in, in_len, out, out_len, written);
    case CMD_GET_SNAPSHOT:
      return GetSnapshot(out, out_len, written);
    case CMD_GET_SNAPSHOT_REF:
      return GetSnapshotRef(out, out_len, written);
    default:  // CMD_WRITE_RESULT and every other code
      return ReportWriteResult(code, in, in_len, out, out_len, written);
  }
}

void PK36::StartExchange(int code) {
  request_ = code;
  write_result_ = WRITE_PENDING;
  KVXSPDevice::OpenPort();
}

int PK36::WriteRegister(const void* in, int in_len) {
  if (in == nullptr || in_len < 4) return -1;
  StartExchange(CMD_WRITE_REGISTER);
  write_expect_ = input_word(in, 1);
  modbus_write_register(input_word(in, 0), write_expect_);
  return 0;
}

int PK36::WriteRegisters(const void* in, int in_len) {
  if (in == nullptr) return -1;
  const int count = in_len / 2 - 1;
  if (count < 1 || count > kMaxWriteRegisters) return -1;
  const int first = input_word(in, 0);
  if (first + count > 0x10000) return -1;
  StartExchange(CMD_WRITE_REGISTERS);
  write_expect_ = count;
  // The values stay in the caller's buffer, right after the address word.
  const auto* values =
      reinterpret_cast<const unsigned short*>(static_cast<const unsigned char*>(in) + 2);
  modbus_write_registers(first, count, values);
  return 0;
}

int PK36::SignalId(const void* in, int in_len, void* out, int out_len, int& written) {
  // A 310 starts an exchange like 206, 210 and 320 before its text is read:
  // the port is opened, request_ is 310 and the write outcome is reset even
  // for a text that is refused, and the host may rely on that.
  StartExchange(CMD_SIGNAL_ID);
  if (in_len < 0 || (in == nullptr && in_len > 0)) return -1;
  const char* text = in_len > 0 ? static_cast<const char*>(in) : "";
  // A text nested deeper than a request may be counts as not parsing,
  // whatever stack the calling thread has.
  if (!pk36::parses_as_request(text, in_len)) return -1;
  return KVXVDevice::DeviceIoControl(CMD_SIGNAL_ID, in, in_len, out, out_len, written);
}

int PK36::GetSnapshot(void* out, int out_len, int& written) {
  const std::string text = SnapshotText();
  written = static_cast<int>(text.size());
  if (static_cast<std::size_t>(capacity(out, out_len)) < text.size()) return -1;
  std::memcpy(out, text.data(), text.size());
  return 0;
}

int PK36::GetSnapshotRef(void* out, int out_len, int& written) {
  const Json::Value* address = SnapshotObject();
  written = static_cast<int>(sizeof(address));
  if (capacity(out, out_len) < static_cast<int>(sizeof(address))) return -1;
  std::memcpy(out, &address, sizeof(address));
  return 0;
}

int PK36::ReportWriteResult(int code, const void* in, int in_len, void* out, int out_len,
                            int& written) {
  if (capacity(out, out_len) >= static_cast<int>(sizeof(write_result_))) {
    std::memcpy(out, &write_result_, sizeof(write_result_));
    written = static_cast<int>(sizeof(write_result_));
  } else {
    written = 0;
  }
  return KVXVDevice::DeviceIoControl(code, in, in_len, out, out_len, written);
}
