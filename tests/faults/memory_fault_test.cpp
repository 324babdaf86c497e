// Memory faults. Each allocation an entry point makes is failed in turn, the
// first, the second and so on until the call gets through, each time on a new
// device brought to the same state. After each failure the call must have
// ended as it may when memory runs out, with no lock of the device left held,
// and the same call made again must answer as it does when nothing fails and
// leave the same state behind. The executable carries the benchmarks'
// counting allocator, so the plug-in's allocations and its libraries' reach
// it: malloc and operator new natively and on the board, operator new alone
// under AddressSanitizer (whose malloc it is). Code 310 runs on a thread with
// a small stack too, where a deep text let through would end the process. The
// counts are checked against tests/faults/expected_counts.tsv, which
// BENCHMARKS.md's memory-fault table is made from.

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include "pk36/control_codes.h"
#include "pk36/pk36.h"
#include "pk36/register_map.h"
#include "probes/alloc_counter.h"
#include "probes/quiet_stdout.h"
#include "probes/stack_probe.h"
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
// A host thread with a small stack: a text the depth guard lets through past
// the bound takes it down.
constexpr std::size_t kSmallStack = 32 * 1024;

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
// A real, then a member nested far past the bound: the guard reads the real
// with libstdc++'s `>>`, which turns a failed allocation into a bad number.
const std::string& real_then_arrays() {
  static const std::string text =
      "{\"a\":2.5,\"b\":" + std::string(300, '[') + std::string(300, ']') + "}";
  return text;
}
const std::string& real_then_objects() {
  static const std::string text = [] {
    std::string t = "{\"a\":2.5,\"b\":";
    for (int i = 0; i < 300; ++i) t += "{\"a\":";
    return t + "1" + std::string(300, '}') + "}";
  }();
  return text;
}
int signal_id(Meter& m, const std::string& text) {
  return m.ioctl(pk36::CMD_SIGNAL_ID, text.data(), static_cast<int>(text.size()));
}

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
  kAnswersAlike = 1,    // as without the failure
  kThrows = 2,          // a std::exception (std::bad_alloc, jsoncpp's) leaves the call
  kThrowsBadAlloc = 4,  // std::bad_alloc leaves the call, and no other exception
  kRefuses = 8,         // -1, as for a text that does not parse; the host's base is not called
};

struct EntryPoint {
  const char* name;
  void (*prepare)(Meter&);  // the state before the call, with the heap working
  int (*call)(Meter&);
  std::string (*answer)(Meter&, int result);  // what the call gave, besides its result
  unsigned failure_may;
  std::size_t stack;  // the usable bytes of the calling thread's stack; 0: the test's own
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
void texts_first(Meter&) {
  real_then_arrays();
  real_then_objects();
}

const EntryPoint kEntryPoints[] = {
    {"InitSetting", settings_first, [](Meter& m) { return m.device->InitSetting(settings()); },
     result_only, kAnswersAlike | kThrows, 0},
    {"LoadFromCache", cache_first,
     [](Meter& m) {
       simhost::ScopedCalendar calendar(kRoundTime);
       return m.device->LoadFromCache(cached_record(), sizeof(PK36_Data_t));
     },
     result_only, kAnswersAlike | kThrows, 0},
    {"PollRound", nothing, [](Meter& m) { return m.round(100); }, result_only,
     kAnswersAlike | kThrows, 0},
    {"SnapshotFirstBuild803", one_round,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0); }, snapshot_address,
     kAnswersAlike | kThrows, 0},
    {"SnapshotRebuild803", built_then_later_round,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0); }, snapshot_address,
     kAnswersAlike | kThrows, 0},
    {"SnapshotText801", one_round,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT, nullptr, 0); }, snapshot_text,
     kAnswersAlike | kThrows, 0},
    {"SnapshotTextNoNewRound801", round_and_text,
     [](Meter& m) { return m.ioctl(pk36::CMD_GET_SNAPSHOT, nullptr, 0); }, snapshot_text,
     kAnswersAlike | kThrows, 0},
    // Code 310 never lets a text through to the host when an allocation of
    // the call fails: the failure may have cut the guard's reading short.
    {"SignalId310", nothing,
     [](Meter& m) {
       return m.ioctl(pk36::CMD_SIGNAL_ID, kRequest, static_cast<int>(sizeof(kRequest) - 1));
     },
     base_calls, kThrowsBadAlloc | kRefuses, kSmallStack},
    {"SignalId310RealThenArrays", texts_first,
     [](Meter& m) { return signal_id(m, real_then_arrays()); }, base_calls,
     kThrowsBadAlloc | kRefuses, kSmallStack},
    {"SignalId310RealThenObjects", texts_first,
     [](Meter& m) { return signal_id(m, real_then_objects()); }, base_calls,
     kThrowsBadAlloc | kRefuses, kSmallStack},
    // On the test's own large stack a text let through reaches the host
    // instead of ending the process.
    {"SignalId310RealThenArraysLargeStack", texts_first,
     [](Meter& m) { return signal_id(m, real_then_arrays()); }, base_calls,
     kThrowsBadAlloc | kRefuses, 0},
    // A value query answers only with std::out_of_range, which is what a host
    // catches: memory running out must not turn it into another exception.
    {"GetValueNoData", name_first,
     [](Meter& m) { return static_cast<int>(m.device->Get_Value(0, value_name())); }, result_only,
     kAnswersAlike, 0},
    {"GetValueAfterRound", name_after_round,
     [](Meter& m) { return static_cast<int>(m.device->Get_Value(0, value_name())); }, result_only,
     kAnswersAlike, 0},
};

// The thread an entry point is called on: the test's own, or one with the
// entry's small stack.
class Caller {
 public:
  explicit Caller(std::size_t stack) {
    if (stack != 0) thread_ = std::make_unique<stack_probe::SmallStackThread>(stack);
  }
  void run(const std::function<void()>& fn) {
    if (thread_) {
      thread_->run(fn);
    } else {
      fn();
    }
  }

 private:
  std::unique_ptr<stack_probe::SmallStackThread> thread_;
};

// The call with the nth allocation from its start failing (0: none). The
// failure is armed on the calling thread, so that handing the call over
// counts nothing.
Outcome run(const EntryPoint& entry, Caller& caller, Meter& meter, unsigned long nth) {
  bench::QuietStdout quiet;  // the plug-in's diagnostic lines stay out of the report
  Outcome outcome;
  caller.run([&] {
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
  });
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

// The column of the expected-counts file that this build's counts go in
// ("": none).
#if defined(__SANITIZE_ADDRESS__)
#define PK36_FAULTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PK36_FAULTS_UNDER_ASAN 1
#endif
#endif
const char* table_column() {
#if defined(PK36_FAULTS_UNDER_ASAN)
  return "ASan (new only)";
#elif !defined(__GLIBC__) && defined(__mips__)
  return "board (musl)";
#elif defined(__GLIBC__) && defined(__x86_64__)
  return "x86_64";
#else
  return "";
#endif
}

// The cells of one line of the counts file, which is tab-separated.
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, '\t')) out.push_back(cell);
  return out;
}

struct Documented {
  std::string column;  // empty: this build has none
  std::string count;   // as written; "?" if missing
};

// The count the expected-counts file gives for the entry point, in this
// build's column: the row whose first cell is the entry point's name. The
// file's first line names the columns.
Documented documented_count(const std::string& name) {
  Documented d{table_column(), "?"};
  if (d.column.empty()) return d;
  std::ifstream file(PK36_FAULT_COUNTS);
  std::string line;
  if (!std::getline(file, line)) return d;
  const std::vector<std::string> header = cells(line);
  std::size_t column = 0;
  while (column < header.size() && header[column] != d.column) ++column;
  if (column == header.size()) return d;
  while (std::getline(file, line)) {
    const std::vector<std::string> row = cells(line);
    if (row.size() <= column || row[0] != name) continue;
    d.count = row[column];
    return d;
  }
  return d;
}

class MemoryFaults : public ::testing::TestWithParam<EntryPoint> {};

TEST_P(MemoryFaults, EachAllocationFailedInTurn) {
  ASSERT_TRUE(bench::operator_new_replaced()) << "no allocator to fail";
  const EntryPoint& entry = GetParam();
  Caller caller(entry.stack);

  std::string expected_answer;
  std::string expected_state;
  {
    Meter clean;
    prepare(entry, clean);
    expected_answer = answer(entry, clean, run(entry, caller, clean, 0));
    expected_state = state(clean);
  }

  // What the failures gave, each with the number of times it was seen.
  std::map<std::string, int> failures;
  unsigned long nth = 1;
  for (;; ++nth) {
    ASSERT_LT(nth, kMaxAllocations);
    Meter meter;
    prepare(entry, meter);
    const Outcome outcome = run(entry, caller, meter, nth);
    const std::string got = answer(entry, meter, outcome);
    if (!bench::allocation_failed()) {
      EXPECT_EQ(got, expected_answer) << "with every allocation served";
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(nth) + " failed");
    ++failures[got];

    const bool refused =
        outcome.thrown == nullptr && outcome.result == -1 && meter.host.base_calls == 0;
    const bool threw = outcome.thrown != nullptr && *outcome.thrown != typeid(void);
    const bool threw_bad_alloc =
        outcome.thrown != nullptr && *outcome.thrown == typeid(std::bad_alloc);
    EXPECT_TRUE(((entry.failure_may & kAnswersAlike) && got == expected_answer) ||
                ((entry.failure_may & kThrows) && threw) ||
                ((entry.failure_may & kThrowsBadAlloc) && threw_bad_alloc) ||
                ((entry.failure_may & kRefuses) && refused))
        << got;
    if (entry.failure_may & kRefuses) {
      EXPECT_EQ(meter.host.base_calls, 0) << "the text went on to the host's DeviceIoControl";
    }
    EXPECT_TRUE(unlocked(DeviceInternals::snapshot_mutex(meter.pk36())));
    EXPECT_TRUE(unlocked(DeviceInternals::record_mutex(meter.pk36())));

    // The same call, with the heap working again.
    meter.host.base_calls = 0;
    EXPECT_EQ(answer(entry, meter, run(entry, caller, meter, 0)), expected_answer);
    EXPECT_EQ(state(meter), expected_state);
    if (HasFailure()) break;  // the first one tells
  }

  // The figures, on standard error.
  std::string gave;
  for (const auto& [what, times] : failures) {
    gave += (gave.empty() ? "" : "; ") + what.substr(0, 60) + " (" + std::to_string(times) + ")";
  }
  std::cerr << "memory faults: " << entry.name << ": " << nth - 1 << " allocations"
            << (failures.empty() ? "" : "; a failure gives: " + gave) << "\n";

  if (HasFailure()) return;  // the count stopped at the failure
  const Documented documented = documented_count(entry.name);
  if (documented.column.empty()) {
    std::cerr << "memory faults: " << PK36_FAULT_COUNTS << " has no column for this build\n";
  } else {
    EXPECT_EQ(documented.count, std::to_string(nth - 1))
        << PK36_FAULT_COUNTS << ", column \"" << documented.column << "\", row " << entry.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, MemoryFaults, ::testing::ValuesIn(kEntryPoints),
                         [](const ::testing::TestParamInfo<EntryPoint>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
