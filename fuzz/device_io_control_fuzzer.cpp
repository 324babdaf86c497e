// DeviceIoControl with any code, input and buffers.
//
// Input: byte 0 picks the code (mostly the handled codes and their
// neighbours, else the next 4 bytes are the code itself); byte 1 holds flags;
// byte 2 picks in_len, byte 3 out_len; the rest is the input buffer. Both
// buffers are heap blocks of exactly the length passed (when it is not
// negative), so a read or write past them is caught.
//
// Each input runs on a thread with a small stack, as on a board. Code 310 is
// then checked against the JSON reader run on the main thread's large stack:
// a text is passed on exactly when it parses as an object or null nested no
// deeper than a request may be.

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "pk36/register_map.h"
#include "pk36/request_text.h"
#include "support/byte_reader.h"
#include "support/fuzz_host.h"
#include "support/reader_depth.h"
#include "support/small_stack.h"

namespace {

// clang-format off
const int kCodes[] = {
    206, 210, 310, 320, 801, 803,                      // handled
    205, 207, 209, 211, 309, 311, 319, 321, 800, 802, 804,  // their neighbours
    11, 12, 0, -1, INT_MIN, INT_MAX,                   // poll codes and extremes
};
// clang-format on
constexpr int kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);

enum Flags : uint8_t {
  kNullIn = 1,
  kNullOut = 2,
  kRoundFirst = 4,    // a completed round first, so the snapshot is a full object
  kConfirmFirst = 8,  // a confirmed write first, so write_result_ is 1
};

constexpr unsigned char kFill = 0xA5;

int pick_code(fuzz::ByteReader& in) {
  const uint8_t b = in.byte();
  if (b < 0xE0) return kCodes[b % kCodeCount];
  return in.i32();
}

// The low 3 bits pick the kind, the upper 5 an amount. A negative length, 0,
// or a length up to the bytes there are.
int pick_in_len(uint8_t mode, std::size_t available) {
  const int avail = static_cast<int>(available);
  switch (mode & 7) {
    case 0:
      return -1 - (mode >> 3);
    case 1:
      return INT_MIN;
    case 2:
      return 0;
    case 3:
      return avail / 2;
    case 4:
      return avail;
    default:
      return (mode >> 3) < avail ? (mode >> 3) : avail;
  }
}

// The low 3 bits pick the kind, the upper 5 an amount. Negative, zero, one
// short of what the code needs, exact, or longer.
int pick_out_len(uint8_t mode, int need) {
  switch (mode & 7) {
    case 0:
      return -1 - (mode >> 3);
    case 1:
      return INT_MIN;
    case 2:
      return 0;
    case 3:
      return need > 0 ? need - 1 : 0;
    case 4:
      return need;
    default:
      return need + (mode >> 3) + 1;
  }
}

bool all_fill(const std::vector<unsigned char>& buf, std::size_t from) {
  for (std::size_t i = from; i < buf.size(); ++i) {
    if (buf[i] != kFill) return false;
  }
  return true;
}

uint16_t word(const std::vector<unsigned char>& buf, int k) {
  uint16_t w;
  std::memcpy(&w, buf.data() + 2 * k, sizeof(w));
  return w;
}

// The snapshot text's length, learnt as a host would: a request with no room.
int snapshot_length(SPModbus& device) {
  int written = -1;
  FUZZ_CHECK(device.DeviceIoControl(801, nullptr, 0, nullptr, 0, written) == -1);
  FUZZ_CHECK(written > 0);
  return written;
}

// What a code-310 call was given and whether it reached the host.
struct SignalIdCall {
  bool made = false;
  std::string text;
  bool usable_input = false;
  bool base_called = false;
};

bool is_request(const std::string& text) {
  const fuzz::ReaderRun reader = fuzz::run_reader(text, pk36::kMaxRequestDepth);
  return reader.request && !reader.past_cap;
}

void run_input(const uint8_t* data, std::size_t size, SignalIdCall& signal_id) {
  fuzz::ByteReader reader(data, size);
  const int code = pick_code(reader);
  const uint8_t flags = reader.byte();
  const uint8_t in_mode = reader.byte();
  const uint8_t out_mode = reader.byte();
  std::vector<uint8_t> payload = reader.rest();

  fuzz::Device device;
  PK36& pk36 = device.pk36();
  if (flags & kRoundFirst) {
    const uint16_t regs[23] = {2201, 2205, 65535, 1, 2, 3};
    device.object->RefreshStatus();
    simhost::deliver_reply(*device.object, regs, 23);
    simhost::deliver_reply(*device.object, regs, 8);
  }
  if (flags & kConfirmFirst) {
    const uint16_t write[2] = {70, 2205};
    int unused = 0;
    device.object->DeviceIoControl(206, write, 4, nullptr, 0, unused);
    simhost::deliver_reply(*device.object, &write[1], 1);
    FUZZ_CHECK(DeviceInternals::write_result(pk36) == 1);
  }

  const int in_len = pick_in_len(in_mode, payload.size());
  if (in_len >= 0) payload.resize(static_cast<std::size_t>(in_len));
  const void* in = (flags & kNullIn) ? nullptr : payload.data();

  const int need = code == 801   ? snapshot_length(*device.object)
                   : code == 803 ? static_cast<int>(sizeof(void*))
                                 : 4;
  const int out_len = pick_out_len(out_mode, need);
  std::vector<unsigned char> out_buf(out_len > 0 ? static_cast<std::size_t>(out_len) : 0, kFill);
  void* out = (flags & kNullOut) ? nullptr : out_buf.data();
  const std::size_t capacity = out == nullptr ? 0 : out_buf.size();

  const int32_t result_before = DeviceInternals::write_result(pk36);
  const int32_t request_before = pk36.request_;
  device.host.clear();
  int written = -12345;
  const int result = device.object->DeviceIoControl(code, in, in_len, out, out_len, written);

  const bool base_called = !device.host.base_ioctl_codes.empty();
  FUZZ_CHECK(device.host.base_ioctl_codes.size() <= 1);
  switch (code) {
    case 206: {
      FUZZ_CHECK(!base_called && all_fill(out_buf, 0) && written == -12345);
      const bool usable = in != nullptr && in_len >= 4;
      FUZZ_CHECK(result == (usable ? 0 : -1));
      if (usable) {
        FUZZ_CHECK(pk36.request_ == 206 && DeviceInternals::write_result(pk36) == -1);
        FUZZ_CHECK(DeviceInternals::write_expect(pk36) == word(payload, 1));
        FUZZ_CHECK(device.host.writes.size() == 1 &&
                   device.host.writes[0].address == word(payload, 0));
      } else {
        FUZZ_CHECK(pk36.request_ == request_before &&
                   DeviceInternals::write_result(pk36) == result_before);
        FUZZ_CHECK(device.host.writes.empty() && device.host.port_opens == 0);
      }
      break;
    }
    case 210: {
      FUZZ_CHECK(!base_called && all_fill(out_buf, 0) && written == -12345);
      const int n = in_len / 2 - 1;
      const bool usable = in != nullptr && n >= 1 && n <= pk36::kMaxWriteRegisters &&
                          word(payload, 0) + n <= 0x10000;
      FUZZ_CHECK(result == (usable ? 0 : -1));
      if (usable) {
        FUZZ_CHECK(pk36.request_ == 210 && DeviceInternals::write_result(pk36) == -1 &&
                   DeviceInternals::write_expect(pk36) == n);
        FUZZ_CHECK(device.host.writes.size() == 1);
        const fuzz::FuzzHost::Write& w = device.host.writes[0];
        FUZZ_CHECK(w.address == word(payload, 0) && static_cast<int>(w.values.size()) == n);
        for (int k = 0; k < n; ++k) FUZZ_CHECK(w.values[k] == word(payload, k + 1));
      } else {
        FUZZ_CHECK(pk36.request_ == request_before &&
                   DeviceInternals::write_result(pk36) == result_before);
        FUZZ_CHECK(device.host.writes.empty() && device.host.port_opens == 0);
      }
      break;
    }
    case 310:
      signal_id.made = true;
      signal_id.usable_input = in != nullptr && in_len > 0;
      if (signal_id.usable_input) signal_id.text.assign(payload.begin(), payload.end());
      signal_id.base_called = base_called;
      FUZZ_CHECK(pk36.request_ == 310 && DeviceInternals::write_result(pk36) == -1);
      FUZZ_CHECK(base_called ? result == fuzz::kBaseIoctlResult : result == -1);
      FUZZ_CHECK(base_called || (all_fill(out_buf, 0) && written == -12345));
      break;
    case 320:
      FUZZ_CHECK(pk36.request_ == 320 && DeviceInternals::write_result(pk36) == -1);
      FUZZ_CHECK(base_called && result == fuzz::kBaseIoctlResult);
      break;
    case 801:
      FUZZ_CHECK(!base_called && written == need);
      if (capacity >= static_cast<std::size_t>(need) && out_len >= need) {
        FUZZ_CHECK(result == 0 && all_fill(out_buf, static_cast<std::size_t>(need)));
        const char* text = reinterpret_cast<const char*>(out_buf.data());
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> json(builder.newCharReader());
        FUZZ_CHECK(json->parse(text, text + need, &root, nullptr));
        FUZZ_CHECK(root == DeviceInternals::snapshot(pk36));
      } else {
        FUZZ_CHECK(result == -1 && all_fill(out_buf, 0));
      }
      break;
    case 803:
      FUZZ_CHECK(!base_called && written == need);
      if (capacity >= static_cast<std::size_t>(need) && out_len >= need) {
        const Json::Value* address = nullptr;
        std::memcpy(&address, out_buf.data(), sizeof(address));
        FUZZ_CHECK(result == 0 && address == &DeviceInternals::snapshot(pk36));
        FUZZ_CHECK(all_fill(out_buf, sizeof(address)));
      } else {
        FUZZ_CHECK(result == -1 && all_fill(out_buf, 0));
      }
      break;
    default:
      // The outcome of the last write, then the base implementation.
      FUZZ_CHECK(base_called && result == fuzz::kBaseIoctlResult);
      FUZZ_CHECK(pk36.request_ == request_before &&
                 DeviceInternals::write_result(pk36) == result_before);
      if (capacity >= 4 && out_len >= 4) {
        int32_t reported;
        std::memcpy(&reported, out_buf.data(), sizeof(reported));
        FUZZ_CHECK(written == 4 && reported == result_before && all_fill(out_buf, 4));
      } else {
        FUZZ_CHECK(written == 0 && all_fill(out_buf, 0));
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  SignalIdCall signal_id;
  fuzz::on_small_stack([&] { run_input(data, size, signal_id); });
  if (signal_id.made) {
    FUZZ_CHECK(signal_id.base_called == (signal_id.usable_input && is_request(signal_id.text)));
  }
  return 0;
}
