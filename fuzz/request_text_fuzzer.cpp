// Code 310's depth guard against the JSON reader itself, on any text.
//
// Input: the text of the request.
//
// The text goes to code 310 of the loaded plug-in on the inputs' small
// stack, and to the guard and to Json::Reader on the main thread's large
// stack. The guard may refuse no text the reader parses as a request within
// the bound, and let through no text on which the reader recurses past it;
// the plug-in passes a text on exactly when the reader parses it as an object
// or null within the bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pk36/control_codes.h"
#include "pk36/request_text.h"
#include "support/fuzz_host.h"
#include "support/reader_depth.h"
#include "support/small_stack.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int len = static_cast<int>(text.size());
  constexpr int kBound = pk36::kMaxRequestDepth;

  int result = 0;
  bool base_called = false;
  fuzz::on_small_stack([&] {
    fuzz::Device device;
    std::vector<unsigned char> out(8);
    int written = 0;
    result = device.object->DeviceIoControl(pk36::CMD_SIGNAL_ID, text.data(), len, out.data(),
                                            static_cast<int>(out.size()), written);
    base_called = !device.host.base_ioctl_codes.empty();
  });

  const fuzz::ReaderRun reader = fuzz::run_reader(text, kBound);
  const bool within = pk36::nests_within_bound(text.data(), len);
  FUZZ_CHECK(!within || !reader.past_cap);
  FUZZ_CHECK(within || !reader.request || reader.past_cap);

  const bool request = reader.request && !reader.past_cap;
  FUZZ_CHECK(pk36::parses_as_request(text.data(), len) == request);
  FUZZ_CHECK(base_called == request);
  FUZZ_CHECK(result == (request ? fuzz::kBaseIoctlResult : -1));
  return 0;
}
