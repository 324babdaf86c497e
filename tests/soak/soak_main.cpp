// Fault soak: poll rounds as fast as they go against the bench tool's
// simulated meter on a line that drops, delays and damages replies, with
// register writes mixed in (between rounds and in the middle of one) and
// snapshot requests and value queries after the rounds. Passes when nothing
// crashed, every completed round was handed to the host exactly once, and
// the heap in use stayed flat from round 1000 to the last.
//
// Usage: pk36_soak [--rounds N] [--seed N] [--plugin PATH]
// Prints one summary line on standard output; the plug-in's own lines are
// discarded.

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/reader.h>

#if !defined(__GLIBC__)
#include "probes/alloc_counter.h"
#endif
#include "pk36/control_codes.h"
#include "simhost/plugin_loader.h"
#include "soak/faulty_line.h"
#include "soak/soak_host.h"

namespace {

constexpr int kSlave = 1;
constexpr long kHeapBaselineRound = 1000;
// The heap is sampled every 1000 rounds, between rounds. What is in flight at
// that moment (a late reply held back by the line, a block of the exchange
// queue) moves the figure by a few hundred bytes either way; a leak of one
// byte per round would pass this within 1000 rounds.
constexpr long kHeapSlack = 1024;
// Per round: a write between rounds, a write in the middle of one.
constexpr double kWriteRate = 0.01;
constexpr double kMidRoundWriteRate = 0.01;
// Registers the simulated meter lets a host write.
constexpr int kFirstWritable = 200;
constexpr int kLastWritable = 255;

struct Options {
  long rounds = 100000;
  unsigned seed = 1;
  std::string plugin = PK36_PLUGIN_PATH;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rounds") {
      o.rounds = std::atol(argv[i + 1]);
    } else if (name == "--seed") {
      o.seed = static_cast<unsigned>(std::atol(argv[i + 1]));
    } else if (name == "--plugin") {
      o.plugin = argv[i + 1];
    } else {
      std::fprintf(stderr, "pk36_soak: unknown option %s\n", name.c_str());
      std::exit(2);
    }
  }
  return o;
}

// Bytes the program has allocated and not freed. A sanitizer's allocator
// reports none; the soak then shows 0. musl has no mallinfo: there the
// benchmarks' counting allocator counts them (each block as the slot of
// musl's size class that holds it).
#if defined(__GLIBC__)
void start_heap_count() {}
long heap_in_use() { return static_cast<long>(mallinfo2().uordblks); }
#else
void start_heap_count() { bench::track_heap_bytes(true); }
long heap_in_use() { return static_cast<long>(bench::heap_counts().live_bytes); }
#endif

struct WriteCounts {
  long started = 0;
  long mid_round = 0;
  long confirmed = 0;
  long not_confirmed = 0;
  long no_answer = 0;
};

class Soak {
 public:
  explicit Soak(const Options& options)
      : library_(options.plugin),
        line_(kSlave, soak::FaultRates{}, options.seed),
        host_(library_.create_device(), line_, kSlave),
        device_(host_.device()),
        rng_(options.seed) {}

  // The checks that fail, written on standard error.
  int failures = 0;
  WriteCounts writes;
  long heap_baseline = 0;
  long heap_end = 0;
  long heap_max = 0;

  void run(long rounds) {
    for (long round = 1; round <= rounds; ++round) {
      poll_round();
      if (chance(kWriteRate)) write_between_rounds();
      ask_for_snapshot(round % 1000 == 0);
      if (round % 10 == 0) ask_for_value_and_reference();
      if (round % 1000 == 0) sample_heap(round);
    }
    heap_end = heap_in_use();
    if (rounds >= kHeapBaselineRound) sample_heap(rounds);
  }

  const simhost::HostCounters& host_counts() const { return host_.counters(); }
  const soak::RoundChecks& round_checks() const { return host_.checks(); }
  const soak::LineCounts& line_counts() const { return line_.counts(); }

 private:
  void sample_heap(long round) {
    const long heap = heap_in_use();
    if (round == kHeapBaselineRound) heap_baseline = heap;
    if (round < kHeapBaselineRound) return;
    if (heap > heap_max) heap_max = heap;
    if (heap > heap_baseline + kHeapSlack) {
      fail("heap in use " + std::to_string(heap) + " bytes after round " + std::to_string(round) +
           ", " + std::to_string(heap_baseline) + " after round " +
           std::to_string(kHeapBaselineRound));
    }
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < p; }

  void poll_round() {
    // After the measurement block, sometimes a write command: the round is
    // abandoned, and the energy block's reply is taken for the write's.
    bool wrote = false;
    host_.set_between_replies([&] {
      if (!wrote && device_.request_ == pk36::REQ_ENERGY_BLOCK && chance(kMidRoundWriteRate)) {
        wrote = true;
        ++writes.mid_round;
        start_write();
      }
    });
    host_.poll_round();
    host_.set_between_replies(nullptr);
  }

  // A write of one or several registers, as code 206 or 210.
  void start_write() {
    std::uniform_int_distribution<int> count_of(1, 4);
    const int count = count_of(rng_);
    std::uniform_int_distribution<int> address_of(kFirstWritable, kLastWritable - count + 1);
    std::vector<uint16_t> in = {static_cast<uint16_t>(address_of(rng_))};
    for (int k = 0; k < count; ++k) in.push_back(static_cast<uint16_t>(rng_()));
    const int code = count == 1 ? pk36::CMD_WRITE_REGISTER : pk36::CMD_WRITE_REGISTERS;
    int written = 0;
    ++writes.started;
    const int result = device_.DeviceIoControl(
        code, in.data(), static_cast<int>(in.size() * sizeof(uint16_t)), nullptr, 0, written);
    if (result != 0) fail("a valid write was refused");
  }

  // A write with its exchange, then its outcome read back as the host does,
  // through a code the device leaves to its host.
  void write_between_rounds() {
    const soak::LineCounts before = line_.counts();
    start_write();
    host_.carry_out();
    const soak::LineCounts& after = line_.counts();
    const bool clean_exchange = after.dropped == before.dropped && after.late == before.late &&
                                after.stale == before.stale && after.damaged == before.damaged;
    int32_t outcome = 0;
    int written = 0;
    device_.DeviceIoControl(802, nullptr, 0, &outcome, sizeof(outcome), written);
    if (outcome == 1) {
      ++writes.confirmed;
    } else if (outcome == 3) {
      ++writes.not_confirmed;
    } else if (outcome == -1) {
      ++writes.no_answer;
    } else {
      fail("write outcome " + std::to_string(outcome));
    }
    if (clean_exchange && outcome != 1) fail("a write answered as sent was not confirmed");
  }

  void ask_for_snapshot(bool parse) {
    text_.resize(4096);
    int written = 0;
    const int result = device_.DeviceIoControl(pk36::CMD_GET_SNAPSHOT, nullptr, 0, &text_[0],
                                               static_cast<int>(text_.size()), written);
    if (result != 0) fail("801 returned " + std::to_string(result));
    if (!parse || host_.checks().completed == 0) return;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = text_.data();
    if (!reader->parse(begin, begin + written, &root, nullptr) || root.size() != 28) {
      fail("801 text is not a snapshot of 28 members");
    }
  }

  void ask_for_value_and_reference() {
    const Json::Value* address = nullptr;
    int written = 0;
    device_.DeviceIoControl(pk36::CMD_GET_SNAPSHOT_REF, nullptr, 0, &address, sizeof(address),
                            written);
    if (reference_ == nullptr) reference_ = address;
    if (address == nullptr || address != reference_) fail("803 address moved");
    try {
      device_.Get_Value(0, "A相电压");
      fail("Get_Value returned a value");
    } catch (const std::out_of_range&) {
    }
  }

  void fail(const std::string& what) {
    if (failures++ < 10) std::fprintf(stderr, "pk36_soak: %s\n", what.c_str());
  }

  simhost::PluginLibrary library_;
  soak::FaultyLine line_;
  soak::SoakHost host_;
  SPModbus& device_;
  std::mt19937 rng_;
  std::string text_;
  const Json::Value* reference_ = nullptr;
};

// The plug-in prints a line per round and per request: standard output goes
// to /dev/null, and the summary to the original one.
FILE* divert_stdout() {
  std::fflush(stdout);
  FILE* summary = fdopen(dup(STDOUT_FILENO), "w");
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  close(null);
  return summary;
}

}  // namespace

int main(int argc, char** argv) {
  start_heap_count();
  const Options options = parse_options(argc, argv);
  FILE* summary = divert_stdout();

  Soak soak(options);
  soak.run(options.rounds);

  const simhost::HostCounters& host = soak.host_counts();
  const soak::RoundChecks& checks = soak.round_checks();
  const soak::LineCounts& line = soak.line_counts();
  if (checks.broken != 0) {
    ++soak.failures;
    std::fprintf(stderr, "pk36_soak: %ld replies handed over a record other than once\n",
                 checks.broken);
  }
  if (host.sendsp != checks.completed || host.history != checks.completed) {
    ++soak.failures;
    std::fprintf(stderr, "pk36_soak: completed rounds and records handed over differ\n");
  }

  std::fprintf(summary,
               "soak rounds=%ld completed=%ld sendsp=%ld history=%ld errors=%ld"
               " exchanges=%ld dropped=%ld late=%ld stale=%ld damaged=%ld"
               " writes=%ld mid_round=%ld confirmed=%ld not_confirmed=%ld no_answer=%ld"
               " heap_at_%ld=%ld heap_end=%ld heap_max=%ld failures=%d\n",
               options.rounds, checks.completed, host.sendsp, host.history, host.errors,
               line.exchanges, line.dropped, line.late, line.stale, line.damaged,
               soak.writes.started, soak.writes.mid_round, soak.writes.confirmed,
               soak.writes.not_confirmed, soak.writes.no_answer, kHeapBaselineRound,
               soak.heap_baseline, soak.heap_end, soak.heap_max, soak.failures);
  std::fclose(summary);
  return soak.failures == 0 ? 0 : 1;
}
