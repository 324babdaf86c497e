// An interleaving of poll starts, meter replies with arbitrary registers,
// control commands, snapshot requests, cache loads and clock moves on one
// device. After every step the record's register bytes must equal the last
// block delivered for them, and every snapshot must match the record it was
// last rebuilt from.
//
// Input: a list of steps, each an opcode byte and its operands (see Step).
// Each input runs on a thread with a small stack, as on a board.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/reader.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "pk36/register_map.h"
#include "simhost/calendar.h"
#include "support/byte_reader.h"
#include "support/fuzz_host.h"
#include "support/small_stack.h"
#include "support/snapshot_model.h"

namespace {

using boost::posix_time::ptime;

constexpr std::size_t kMainOffset = 4, kMainWords = 23;
constexpr std::size_t kEnergyOffset = 50, kEnergyWords = 8;
constexpr std::size_t kMaxSteps = 256;

enum Step : uint8_t {
  kRefresh,       // RefreshStatus
  kReply,         // count byte, then count registers: a decoded meter reply
  kWriteOne,      // address, value: code 206
  kWriteMany,     // count byte, address, count values: code 210
  kOtherCommand,  // code 310 with a text, 320, or an unhandled code
  kSnapshotText,  // code 801
  kSnapshotRef,   // code 803, then the object read through the address
  kMoveClock,     // last_update_ set by the host to a chosen time
  kLoadCache,     // 73 bytes through LoadFromCache
  kCalendar,      // 7 bytes: the calendar the next rounds are stamped with
  kStepCount
};

// What the host knows: the registers it last decoded and the blocks the
// record must hold.
class Sequence {
 public:
  explicit Sequence(fuzz::ByteReader& in) : in_(in) {}
  ~Sequence() { simhost::set_calendar_override(nullptr); }

  void run() {
    for (std::size_t i = 0; i < kMaxSteps && !in_.empty(); ++i) {
      step(static_cast<Step>(in_.byte() % kStepCount));
      check_record();
    }
  }

 private:
  void step(Step s) {
    switch (s) {
      case kRefresh:
        FUZZ_CHECK(device_.object->RefreshStatus() == 1);
        FUZZ_CHECK(pk36().request_ == 11);
        break;
      case kReply:
        reply();
        break;
      case kWriteOne:
        write_one();
        break;
      case kWriteMany:
        write_many();
        break;
      case kOtherCommand:
        other_command();
        break;
      case kSnapshotText:
        snapshot_text();
        break;
      case kSnapshotRef:
        snapshot_ref();
        break;
      case kMoveClock:
        pk36().last_update_ = ptime(boost::gregorian::date(2024, 3, 9)) +
                              boost::posix_time::seconds(in_.i32() % 100000000);
        break;
      case kLoadCache:
        load_cache();
        break;
      case kCalendar: {
        ttime t;
        const std::vector<uint8_t> b = in_.bytes(sizeof(t));
        std::memset(&t, 0, sizeof(t));
        if (!b.empty()) std::memcpy(&t, b.data(), b.size());
        simhost::set_calendar_override(&t);
        break;
      }
      case kStepCount:
        break;
    }
  }

  // A reply as the host's Modbus layer hands it on: the decoded registers in
  // rx_regs_, the rest of the array as it was.
  void reply() {
    const std::size_t count = in_.byte() % 40;
    std::vector<uint16_t> regs(count);
    for (uint16_t& r : regs) r = in_.u16();
    if (count > 0) std::memcpy(rx_, regs.data(), count * sizeof(uint16_t));

    const int32_t request = pk36().request_;
    const int32_t result_before = DeviceInternals::write_result(pk36());
    const std::size_t sent_before = device_.host.sent.size();
    const int result = simhost::deliver_reply(*device_.object, regs.data(), regs.size());
    switch (request) {
      case 11:
        std::memcpy(main_, rx_, sizeof(main_));
        FUZZ_CHECK(result == 1 && pk36().request_ == 12);
        break;
      case 12:
        std::memcpy(energy_, rx_, sizeof(energy_));
        FUZZ_CHECK(result == 0 && pk36().request_ == 12);
        FUZZ_CHECK(device_.host.sent.size() == sent_before + 1);
        FUZZ_CHECK(device_.host.sent.back() == device_.record());
        FUZZ_CHECK(pk36().data_ready_);
        break;
      case 206:
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(DeviceInternals::write_result(pk36()) ==
                   (rx_[0] == DeviceInternals::write_expect(pk36()) ? 1 : 3));
        break;
      case 210:
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(DeviceInternals::write_result(pk36()) ==
                   (rx_[0] == 16 && rx_[1] == DeviceInternals::write_expect(pk36()) ? 1 : 3));
        break;
      default:
        FUZZ_CHECK(result == 1 && DeviceInternals::write_result(pk36()) == result_before);
        break;
    }
    if (request != 12) FUZZ_CHECK(device_.host.sent.size() == sent_before);
  }

  void write_one() {
    uint16_t words[2] = {in_.u16(), in_.u16()};
    int written = 0;
    FUZZ_CHECK(device_.object->DeviceIoControl(206, words, sizeof(words), nullptr, 0, written) ==
               0);
    FUZZ_CHECK(pk36().request_ == 206 && DeviceInternals::write_expect(pk36()) == words[1]);
  }

  void write_many() {
    const std::size_t count = in_.byte() % 130;
    std::vector<uint16_t> words(count + 1);
    for (uint16_t& w : words) w = in_.u16();
    const int in_len = static_cast<int>(words.size() * sizeof(uint16_t));
    int written = 0;
    const int result =
        device_.object->DeviceIoControl(210, words.data(), in_len, nullptr, 0, written);
    const bool usable =
        count >= 1 && count <= pk36::kMaxWriteRegisters && words[0] + count <= 0x10000;
    FUZZ_CHECK(result == (usable ? 0 : -1));
    if (usable) FUZZ_CHECK(pk36().request_ == 210);
  }

  void other_command() {
    const uint8_t pick = in_.byte();
    const std::vector<uint8_t> text = in_.bytes(in_.byte() % 32);
    const int code = pick % 3 == 0 ? 310 : pick % 3 == 1 ? 320 : 1000 + pick;
    int32_t reply = 0;
    int written = 0;
    device_.object->DeviceIoControl(code, text.data(), static_cast<int>(text.size()), &reply,
                                    sizeof(reply), written);
    if (code >= 1000) FUZZ_CHECK(written == 4 && reply == DeviceInternals::write_result(pk36()));
  }

  // The record the snapshot must now show: the current one if this request
  // rebuilds it (the time stamp moved since the last build), else the one of
  // the last build.
  void expect_snapshot_of_current_record() {
    if (pk36().last_update_ != DeviceInternals::snapshot_time(pk36())) {
      std::memcpy(&built_from_, &DeviceInternals::record(pk36()), sizeof(built_from_));
      built_ = true;
    }
  }

  Json::Value expected() const {
    return built_ ? fuzz::expected_snapshot(built_from_) : Json::Value();
  }

  void snapshot_text() {
    expect_snapshot_of_current_record();
    std::vector<char> text(4096);
    int written = 0;
    FUZZ_CHECK(device_.object->DeviceIoControl(801, nullptr, 0, text.data(),
                                               static_cast<int>(text.size()), written) == 0);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    FUZZ_CHECK(reader->parse(text.data(), text.data() + written, &root, nullptr));
    FUZZ_CHECK(root == expected());
  }

  void snapshot_ref() {
    expect_snapshot_of_current_record();
    const Json::Value* address = nullptr;
    int written = 0;
    FUZZ_CHECK(
        device_.object->DeviceIoControl(803, nullptr, 0, &address, sizeof(address), written) == 0);
    FUZZ_CHECK(address == &DeviceInternals::snapshot(pk36()) && *address == expected());
  }

  void load_cache() {
    const std::vector<uint8_t> blob = in_.bytes(sizeof(PK36_Data_t));
    const int result = device_.object->LoadFromCache(blob.data(), static_cast<int>(blob.size()));
    FUZZ_CHECK(result == (blob.size() == sizeof(PK36_Data_t) ? 1 : 0));
    if (result == 1) {
      std::memcpy(main_, blob.data() + kMainOffset, sizeof(main_));
      std::memcpy(energy_, blob.data() + kEnergyOffset, sizeof(energy_));
    }
  }

  void check_record() {
    const std::vector<unsigned char> record = device_.record();
    FUZZ_CHECK(std::memcmp(record.data() + kMainOffset, main_, sizeof(main_)) == 0);
    FUZZ_CHECK(std::memcmp(record.data() + kEnergyOffset, energy_, sizeof(energy_)) == 0);
  }

  PK36& pk36() { return device_.pk36(); }

  fuzz::ByteReader& in_;
  fuzz::Device device_;
  uint16_t rx_[SPModbus::kMaxReadRegisters] = {};
  uint16_t main_[kMainWords] = {};
  uint16_t energy_[kEnergyWords] = {};
  PK36_Data_t built_from_ = {};
  bool built_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::on_small_stack([&] {
    fuzz::ByteReader in(data, size);
    Sequence(in).run();
  });
  return 0;
}
