// LoadFromCache with blobs of any length, through both of its forms; a blob
// that is taken then goes through the snapshot.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/reader.h>

#include "support/fuzz_host.h"
#include "support/snapshot_model.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(PK36_Data_t);

void check_load(fuzz::Device& device, const std::vector<uint8_t>& blob, int result) {
  PK36& pk36 = device.pk36();
  const std::vector<unsigned char> record = device.record();
  if (blob.size() != kRecordSize) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(device.host.sent.empty() && device.host.saved.empty());
    FUZZ_CHECK(record == std::vector<unsigned char>(kRecordSize, 0));
    FUZZ_CHECK(!pk36.data_ready_ && pk36.last_update_.is_not_a_date_time());
    return;
  }
  FUZZ_CHECK(result == 1 && pk36.data_ready_);
  // Everything but the time bytes, which the round completing the load stamps.
  const std::size_t time_offset = offsetof(PK36_Data_t, year);
  FUZZ_CHECK(std::memcmp(record.data(), blob.data(), time_offset) == 0);
  FUZZ_CHECK(device.host.sent.size() == 1 && device.host.sent[0] == record);
  FUZZ_CHECK(device.host.saved.size() == 1 && device.host.saved[0] == record);
}

void check_snapshot(fuzz::Device& device) {
  std::vector<char> text(4096);
  int written = 0;
  FUZZ_CHECK(device.object->DeviceIoControl(801, nullptr, 0, text.data(),
                                            static_cast<int>(text.size()), written) == 0);
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  FUZZ_CHECK(reader->parse(text.data(), text.data() + written, &root, nullptr));
  FUZZ_CHECK(root == fuzz::expected_snapshot(DeviceInternals::record(device.pk36())));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> blob(data, data + size);

  {
    // Pointer form, from a heap block of exactly the blob's length.
    fuzz::Device device;
    std::unique_ptr<unsigned char[]> exact(new unsigned char[size > 0 ? size : 1]);
    if (size > 0) std::memcpy(exact.get(), data, size);
    const int result = device.object->LoadFromCache(exact.get(), static_cast<int>(size));
    check_load(device, blob, result);
    if (result == 1) check_snapshot(device);
  }
  {
    // String form, as the host hands a cached record back.
    fuzz::Device device;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int result = device.object->LoadFromCache(text);
    check_load(device, blob, result);
    try {
      device.object->Get_Value(0, "A相电压");
      fuzz::fail(__FILE__, __LINE__, "Get_Value returned");
    } catch (const std::out_of_range& e) {
      FUZZ_CHECK(std::string(e.what()) == (result == 1 ? "不支持变量" : "数据未就绪"));
    }
  }
  return 0;
}
