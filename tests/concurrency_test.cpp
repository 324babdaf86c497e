// Poll rounds on one host thread while other threads ask the same device for
// its snapshot (codes 801 and 803) and call Get_Value; several devices do the
// same at once. Run under ThreadSanitizer by scripts/test-sanitizers.sh.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "pk36/snapshot_keys.h"
#include "support/device_fixture.h"

namespace {

constexpr int kDevices = 3;
// Both bounds hold: a device stops polling at whichever comes first. The time
// spans a change of the wall-clock second, so snapshots are rebuilt while
// rounds run.
constexpr int kMaxRounds = 1000000;
constexpr auto kRunTime = std::chrono::milliseconds(1500);

// Every round and every request prints a line; while the threads run,
// standard output goes to /dev/null.
class StdoutSilenced {
 public:
  StdoutSilenced() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~StdoutSilenced() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// What went wrong on the worker threads, reported on the test's thread once
// they have stopped (standard output, where test failures go, is silenced
// while they run).
class Problems {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first_.size() < 10) first_.push_back(what);
    ++count_;
  }
  std::string report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text = std::to_string(count_) + " problem(s)";
    for (const std::string& p : first_) text += "\n  " + p;
    return text;
  }
  int count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> first_;
  int count_ = 0;
};

// The host side of one device: counts the records it is handed and checks
// that each is the round just delivered, every register of which carries the
// round's number.
class CountingHost : public simhost::HostObserver {
 public:
  explicit CountingHost(Problems& problems) : problems_(problems) {}

  std::atomic<uint16_t> round_value{0};
  std::atomic<int> sent{0};
  std::atomic<int> saved{0};

  int send_sp(KVXVDevice&, int data_id, const unsigned char* data, unsigned int len,
              bool) override {
    ++sent;
    if (data_id != 5156 || len != sizeof(PK36_Data_t)) problems_.add("SendSP arguments");
    check_registers("SendSP", data);
    return 0;
  }
  int save_history(KVXVDevice&, const unsigned char* data, unsigned int len) override {
    ++saved;
    if (len != sizeof(PK36_Data_t)) problems_.add("SaveDeviceHistory length");
    check_registers("SaveDeviceHistory", data);
    return 0;
  }

 private:
  void check_registers(const char* call, const unsigned char* record) {
    const uint16_t expected = round_value.load();
    for (std::size_t offset = 4; offset < offsetof(PK36_Data_t, year); offset += 2) {
      uint16_t word;
      std::memcpy(&word, record + offset, sizeof(word));
      if (word != expected) {
        problems_.add(std::string(call) + ": register at byte " + std::to_string(offset) + " is " +
                      std::to_string(word) + ", round value " + std::to_string(expected));
        return;
      }
    }
  }

  Problems& problems_;
};

// One device and the four threads that work on it.
class DeviceUnderLoad {
 public:
  DeviceUnderLoad() : host_(problems), device_(built_plugin().create_device()) {
    simhost::attach(*device_, &host_);
  }
  ~DeviceUnderLoad() { simhost::attach(*device_, nullptr); }

  // A first round, so that every snapshot request sees an object.
  void prime() { poll_round(1); }

  void start() {
    threads_.emplace_back([this] { poll(); });
    threads_.emplace_back([this] { request_snapshots(); });
    threads_.emplace_back([this] { request_snapshot_refs(); });
    threads_.emplace_back([this] { query_values(); });
  }
  void join() {
    for (std::thread& t : threads_) t.join();
  }

  PK36& pk36() { return *static_cast<PK36*>(device_.get()); }

  Problems problems;
  int rounds = 0;
  std::atomic<int> snapshots{0};
  std::atomic<int> refs{0};
  std::atomic<int> queries{0};
  const Json::Value* snapshot_address = nullptr;

  int sent() const { return host_.sent; }
  int saved() const { return host_.saved; }

 private:
  bool poll_round(int n) {
    const auto value = static_cast<uint16_t>(n);
    host_.round_value = value;
    const std::vector<uint16_t> main_block(23, value);
    const std::vector<uint16_t> energy_block(8, value);
    device_->RefreshStatus();
    simhost::deliver_reply(*device_, main_block.data(), main_block.size());
    return simhost::deliver_reply(*device_, energy_block.data(), energy_block.size()) == 0;
  }

  void poll() {
    const auto deadline = std::chrono::steady_clock::now() + kRunTime;
    int completed = 1;  // the priming round
    // At least one round beside the others, however late this thread starts.
    while (completed < kMaxRounds &&
           (completed < 2 || std::chrono::steady_clock::now() < deadline)) {
      if (poll_round(completed + 1)) ++completed;
    }
    rounds = completed;
    stop_ = true;
  }

  void request_snapshots() {
    std::vector<char> out(4096);
    do {
      int written = 0;
      const int result = device_->DeviceIoControl(801, nullptr, 0, out.data(),
                                                  static_cast<int>(out.size()), written);
      ++snapshots;
      if (result != 0) {
        problems.add("801 returned " + std::to_string(result));
        continue;
      }
      check_snapshot_text(std::string(out.data(), static_cast<std::size_t>(written)));
    } while (!stop_);
  }

  void request_snapshot_refs() {
    do {
      const Json::Value* address = nullptr;
      int written = 0;
      const int result = device_->DeviceIoControl(803, nullptr, 0, &address,
                                                  static_cast<int>(sizeof(address)), written);
      ++refs;
      // The address is only compared: its holder reads the object without the
      // device's lock, which a concurrent rebuild would race.
      if (result != 0 || address != &DeviceInternals::snapshot(pk36())) problems.add("803 address");
      snapshot_address = address;
    } while (!stop_);
  }

  void query_values() {
    do {
      ++queries;
      try {
        device_->Get_Value(0, "A相电压");
        problems.add("Get_Value returned");
      } catch (const std::out_of_range& e) {
        // Rounds are under way: the record exists and is fresh.
        if (std::string(e.what()) != "不支持变量")
          problems.add(std::string("Get_Value: ") + e.what());
      }
    } while (!stop_);
  }

  // 28 members; every value of one block comes from one round, so values with
  // the same divisor are equal (a torn copy of a block would show here).
  void check_snapshot_text(const std::string& text) {
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      problems.add("801 text does not parse: " + errors);
      return;
    }
    if (!root.isObject() || root.size() != 28) {
      problems.add("801 text has " + std::to_string(root.size()) + " members");
      return;
    }
    std::map<float, std::set<double>> by_divisor;
    for (const pk36::ScaledValue& v : pk36::kScaledValues) {
      by_divisor[v.divisor].insert(root[v.key].asDouble());
    }
    std::set<int> energies;
    for (const pk36::EnergyValue& v : pk36::kEnergyValues) energies.insert(root[v.key].asInt());
    for (const auto& group : by_divisor) {
      if (group.second.size() != 1) problems.add("torn measurement block in 801 text");
    }
    if (energies.size() != 1) problems.add("torn energy block in 801 text");
  }

  CountingHost host_;
  std::unique_ptr<SPModbus> device_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

TEST(ConcurrencyTest, PollRoundsRaceSnapshotRequestsAndValueQueries) {
  std::vector<std::unique_ptr<DeviceUnderLoad>> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(std::make_unique<DeviceUnderLoad>());
  {
    StdoutSilenced silenced;
    for (auto& d : devices) d->prime();
    for (auto& d : devices) d->start();
    for (auto& d : devices) d->join();
  }

  for (int i = 0; i < kDevices; ++i) {
    DeviceUnderLoad& d = *devices[i];
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(d.problems.count(), 0) << d.problems.report();
    EXPECT_GT(d.rounds, 1);
    EXPECT_EQ(d.sent(), d.rounds);
    EXPECT_EQ(d.saved(), d.rounds);
    EXPECT_GT(d.snapshots.load(), 0);
    EXPECT_GT(d.refs.load(), 0);
    EXPECT_GT(d.queries.load(), 0);
    // With the threads stopped the address may be read.
    ASSERT_EQ(d.snapshot_address, &DeviceInternals::snapshot(d.pk36()));
    EXPECT_EQ(d.snapshot_address->size(), 28u);
    std::printf("device %d: %d rounds, %d snapshots, %d references, %d queries\n", i, d.rounds,
                d.snapshots.load(), d.refs.load(), d.queries.load());
  }
}

}  // namespace
