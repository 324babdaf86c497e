// Memory faults. Each allocation an entry point makes is failed in turn, the
// first, the second and so on until the call gets through, each time on a new
// device brought to the same state. After each failure the call must have
// ended as it may when memory runs out, with no lock of the device left held,
// and the same call made again must answer as it does when nothing fails and
// leave the same state behind. The executable carries the benchmarks'
// counting allocator, so the plug-in's allocations and its libraries' reach
// it: malloc and operator new natively and on the board, operator new alone
// under AddressSanitizer (whose malloc it is).

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "pk36/control_codes.h"
#include "pk36/pk36.h"
#include "pk36/register_map.h"
#include "probes/alloc_counter.h"
#include "probes/quiet_stdout.h"
#include "simhost/calendar.h"
#include "simhost/host_observer.h"
#include "support/device_fixture.h"
#include "testing/device_internals.h"

namespace {

using boost::posix_time::seconds;

constexpr int kBaseResult = 42;
const ttime kRoundTime = {2024, 3, 9, 7, 5, 0};
// Far more than any entry point makes: a loop that passes it has lost count.
constexpr unsigned long kMaxAllocations = 2000;

// A host that counts what it is handed and keeps the last record, and
// allocates nothing itself, so that every allocation of a call is the
// plug-in's or its libraries'.
class CountingHost : public simhost::HostObserver {
 public:
  int records = 0;
  int histories = 0;
  int base_calls = 0;  // the host's own DeviceIoControl and InitSetting
  unsigned char last_record[sizeof(PK36_Data_t)] = {};

  int send_sp(KVXVDevice&, int, const unsigned char* data, unsigned int len, bool) override {
    ++records;
    if (len == sizeof(last_record)) std::memcpy(last_record, data, len);
    return 0;
  }
  int save_history(KVXVDevice&, const unsigned char*, unsigned int) override {
    ++histories;
    return 0;
  }
  int device_io_control(KVXVDevice&, int, const void*, int, void*, int, int&) override {
    ++base_calls;
    return kBaseResult;
  }
  int init_setting(SPModbus&, const Json::Value&) override {
    ++base_calls;
    return kBaseResult;
  }
};

// One device as the host holds it, and the buffers a call writes into.
struct Meter {
  Meter() : device(built_plugin().create_device()) { simhost::attach(*device, &host); }
  ~Meter() { simhost::attach(*device, nullptr); }

  PK36& pk36() { return *static_cast<PK36*>(device.get()); }

  // A poll round at a fixed calendar time; registers counting up from first.
  int round(uint16_t first) {
    uint16_t regs[pk36::kMainBlock.count];
    for (int i = 0; i < pk36::kMainBlock.count; ++i) regs[i] = static_cast<uint16_t>(first + i);
    simhost::ScopedCalendar calendar(kRoundTime);
    device->RefreshStatus();
    simhost::deliver_reply(*device, regs, pk36::kMainBlock.count);
    return simhost::deliver_reply(*device, regs + 3, pk36::kEnergyBlock.count);
  }

  int ioctl(int code, const void* in, int in_len) {
    return device->DeviceIoControl(code, in, in_len, out, sizeof(out), written);
  }

  CountingHost host;
  std::unique_ptr<SPModbus> device;
  int written = -7;
  char out[4096] = {};
};

// The inputs, made once with the heap working.
const Json::Value& settings() {
  static const Json::Value value = [] {
    Json::Value v;
    v["appSetting"]["b_mode"] = "3";
    v["thresholdSetting"]["k1"]["SignalName"] = "phase A voltage";
    v["thresholdSetting"]["k1"]["NMAlarmID"] = 1001;
    v["thresholdSetting"]["k1"]["ID"] = "2";
    v["thresholdSetting"]["k1"]["SignalNumber"] = 3;
    v["thresholdSetting"]["k2"]["SignalName"] = "frequency";
    return v;
  }();
  return value;
}
const std::string& value_name() {
  static const std::string name = "A相电压";
  return name;
}
const char kRequest[] =
    "{\"signal_id\": \"s-1\", \"args\": [1, 2.5, \"three\", {\"four\": null}]} // a request";

// How a call ended: its result, or what left it. Kept in fixed storage: it
// is filled while an allocation may fail.
struct Outcome {
  int result = 0;
  const std::type_info* thrown = nullptr;
  char what[96] = {};
};

std::string demangled(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = status == 0 ? name : type.name();
  std::free(name);
  return text;
}

// The ways a call may end when one of its allocations fails, besides
// answering as it does without the failure.
enum Failure : unsigned {
  kAnswersAlike = 0,
  kThrows = 1,   // a std::exception (std::bad_alloc, jsoncpp's) leaves the call
  kRefuses = 2,  // -1, as for a text that does not parse; the host's base is not called
};

struct EntryPoint {
  const char* name;
  void (*prepare)(Meter&);  // the state before the call, with the heap working
  int (*call)(Meter&);
  std::string (*answer)(Meter&, int result);  // what the call gave, besides its result
  unsigned failure_may;
};

// Named, not dumped as bytes, in the test's description.
void PrintTo(const EntryPoint& entry, std::ostream* os) { *os << entry.name; }

std::string result_only(Meter&, int) { return ""; }
std::string base_calls(Meter& m, int) { return " base " + std::to_string(m.host.base_calls); }
std::string snapshot_text(Meter& m, int result) {
  if (result != 0 || m.written < 0 || m.written > static_cast<int>(sizeof(m.out))) return "";
  return " text " + std::string(m.out, static_cast<std::size_t>(m.written));
}
std::string snapshot_address(Meter& m, int result) {
  if (result != 0) return "";
  const Json::Value* address = nullptr;
  std::memcpy(&address, m.out, sizeof(address));
  return address == &DeviceInternals::snapshot(m.pk36()) ? " the snapshot's address"
                                                         : " another address";
}

void nothing(Meter&) {}
void one_round(Meter& m) { m.round(100); }
void built_then_later_round(Meter& m) {
  m.round(100);
  m.ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0);
  m.round(2000);
  // Rounds within one second leave the time stamp where it was; move it.
  m.pk36().last_update_ += seconds(1);
}
void round_and_text(Meter& m) {
  m.round(100);
  m.ioctl(pk36::CMD_GET_SNAPSHOT, nullptr, 0);
}
void settings_first(Meter&) { settings(); }
void name_first(Meter&) { value_name(); }
void name_after_round(Meter& m) {
  value_name();
  m.round(100);
}

const unsigned char* cached_record() {
  static unsigned char bytes[sizeof(PK36_Data_t)];
  for (std::size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  return bytes;
}
void cache_first(Meter&) { cached_record(); }

const EntryPoint kEntryPoints[] = {
    {"InitSetting", settings_first, [](Meter& m) { return m.device->InitSetting(settings()); },
     result_only, kThrows},
    {"LoadFromCache", cache_first,
     [](Meter& m) {
       simhost::ScopedCalendar calendar(kRoundTime);
       return m.device->LoadFromCache(cached_record(), sizeof(PK36_Data_t));
     },
     result_only, kThrows},
    {"PollRound", nothing, [](Meter& m) { return m.round(100); }, result_only, kThrows},
    {"SnapshotFirstBuild803", one_round,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0); }, snapshot_address,
     kThrows},
    {"SnapshotRebuild803", built_then_later_round,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0); }, snapshot_address,
     kThrows},
    {"SnapshotText801", one_round,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT, nullptr, 0); }, snapshot_text, kThrows},
    {"SnapshotTextNoNewRound801", round_and_text,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT, nullptr, 0); }, snapshot_text, kThrows},
    {"SignalId310", nothing,
     [](Meter& m) {
       return m.ioctl(pk36::CMD_SIGNAL_ID, kRequest, static_cast<int>(sizeof(kRequest) - 1));
     },
     base_calls, kThrows | kRefuses},
    // A value query answers only with std::out_of_range, which is what a host
    // catches: memory running out must not turn it into another exception.
    {"GetValueNoData", name_first,
     [](Meter& m) { return static_cast<int>(m.device->Get_Value(0, value_name())); }, result_only,
     kAnswersAlike},
    {"GetValueAfterRound", name_after_round,
     [](Meter& m) { return static_cast<int>(m.device->Get_Value(0, value_name())); }, result_only,
     kAnswersAlike},
};

// The call with the nth allocation from its start failing (0: none).
Outcome run(const EntryPoint& entry, Meter& meter, unsigned long nth) {
  bench::QuietStdout quiet;  // the plug-in's diagnostic lines stay out of the report
  Outcome outcome;
  bench::fail_allocation(nth);
  try {
    outcome.result = entry.call(meter);
  } catch (const std::exception& e) {
    outcome.thrown = &typeid(e);
    std::strncpy(outcome.what, e.what(), sizeof(outcome.what) - 1);
  } catch (...) {
    outcome.thrown = &typeid(void);
  }
  bench::fail_allocation(0);
  return outcome;
}

std::string answer(const EntryPoint& entry, Meter& meter, const Outcome& outcome) {
  if (outcome.thrown != nullptr) return "threw " + demangled(*outcome.thrown) + ": " + outcome.what;
  return "result " + std::to_string(outcome.result) + entry.answer(meter, outcome.result);
}

// The device's state as the host and the device's next calls see it.
std::string state(Meter& m) {
  PK36& d = m.pk36();
  std::string text = "record";
  const auto* record = reinterpret_cast<const unsigned char*>(&DeviceInternals::record(d));
  for (std::size_t i = 0; i < sizeof(PK36_Data_t); ++i) text += " " + std::to_string(record[i]);
  text += "\nsent";
  for (unsigned char b : m.host.last_record) text += " " + std::to_string(b);
  text += "\nready " + std::to_string(d.data_ready_) + " mode " +
          std::to_string(DeviceInternals::mode(d));
  for (const auto& [key, id] : DeviceInternals::alarm_ids(d)) text += "\nalarm " + key + "=" + id;
  for (const auto& [key, name] : DeviceInternals::signal_names(d)) {
    text += "\nsignal " + key + "=" + name;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  text += "\nsnapshot " + Json::FastWriter().write(DeviceInternals::snapshot(d));
#pragma GCC diagnostic pop
  return text;
}

// Whether a lock is free; it is left so.
bool unlocked(std::mutex& m) {
  if (!m.try_lock()) return false;
  m.unlock();
  return true;
}

void prepare(const EntryPoint& entry, Meter& meter) {
  bench::QuietStdout quiet;
  entry.prepare(meter);
}

class MemoryFaults : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(MemoryFaults, EachAllocationFailedInTurn) {
  ASSERT_TRUE(bench::operator_new_replaced()) << "no allocator to fail";
  const EntryPoint& entry = GetParam();

  std::string expected_answer;
  std::string expected_state;
  {
    Meter clean;
    prepare(entry, clean);
    expected_answer = answer(entry, clean, run(entry, clean, 0));
    expected_state = state(clean);
  }

  // What the failures gave, each with the number of times it was seen.
  std::map<std::string, int> failures;
  unsigned long nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, kMaxAllocations);
    Meter meter;
    prepare(entry, meter);
    const Outcome outcome = run(entry, meter, nth);
    const std::string got = answer(entry, meter, outcome);
    if (!bench::allocation_failed()) {
      EXPECT_EQ(got, expected_answer) << "with every allocation served";
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(nth) + " failed");
    ++failures[got];

    const bool refused =
        outcome.thrown == nullptr && outcome.result == -1 && meter.host.base_calls == 0;
    if (got != expected_answer) {
      EXPECT_TRUE(((entry.failure_may & kThrows) && outcome.thrown != nullptr &&
                   *outcome.thrown != typeid(void)) ||
                  ((entry.failure_may & kRefuses) && refused))
          << got;
    }
    EXPECT_TRUE(unlocked(DeviceInternals::snapshot_mutex(meter.pk36())));
    EXPECT_TRUE(unlocked(DeviceInternals::record_mutex(meter.pk36())));

    // The same call, with the heap working again.
    meter.host.base_calls = 0;
    EXPECT_EQ(answer(entry, meter, run(entry, meter, 0)), expected_answer);
    EXPECT_EQ(state(meter), expected_state);
    if (HasFailure()) break;  // the first one tells
  }

  // The figures for BENCHMARKS.md, on standard error.
  std::string gave;
  for (const auto& [what, times] : failures) {
    gave += (gave.empty() ? "" : "; ") + what.substr(0, 60) + " (" + std::to_string(times) + ")";
  }
  std::cerr << "memory faults: " << entry.name << ": " << nth - 1 << " allocations"
            << (failures.empty() ? "" : "; a failure gives: " + gave) << "\n";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, MemoryFaults, ::testing::ValuesIn(kEntryPoints),
                         [](const ::testing::TestParamInfo<EntryPoint>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
