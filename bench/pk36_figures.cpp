// Counts per operation, repeatable where timings are not:
//   pk36_figures callgrind        every case's loop, run under
//                                 valgrind --tool=callgrind, dumped on its own
//   pk36_figures run CASE N       one case, N iterations (instructions counted
//                                 under qemu on the target, see bench-board.sh)
//   pk36_figures memory [TITLE]   memory per device alone (for a run on the
//                                 target under qemu)
//   pk36_figures report [--callgrind DIR] [--timings FILE] [--mipsel-size BYTES]
//                                 counts allocations and memory per device here,
//                                 reads instruction counts from the dumps in DIR
//                                 and median timings from FILE (Google
//                                 Benchmark's JSON), prints the figures as
//                                 Markdown on standard output
// The plug-in's diagnostic lines go to /dev/null while anything is measured.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <json/reader.h>
#include <json/value.h>

#include "cases.h"
#include "meter.h"
#include "pk36/control_codes.h"
#include "pk36/pk36.h"
#include "probes/alloc_counter.h"
#include "probes/quiet_stdout.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

namespace {

using bench::kWarmUp;

void run_under_callgrind() {
  bench::QuietStdout quiet;
  for (const bench::Case& c : bench::cases()) {
    const std::function<void()> body = c.make();
    for (int i = 0; i < kWarmUp; ++i) body();
    const std::string label = std::string("case ") + c.name + " " + std::to_string(c.iterations);
    CALLGRIND_ZERO_STATS;
    for (int i = 0; i < c.iterations; ++i) body();
    CALLGRIND_DUMP_STATS_AT(label.c_str());
  }
}

// One case's setup, warm-up and N iterations, and nothing else: for counting
// instructions where callgrind does not run (the target, under qemu, whose
// count of two runs with different N gives the cost of one iteration).
int run_case(const std::string& name, int iterations) {
  for (const bench::Case& c : bench::cases()) {
    if (name != c.name) continue;
    bench::QuietStdout quiet;
    const std::function<void()> body = c.make();
    for (int i = 0; i < kWarmUp; ++i) body();
    for (int i = 0; i < iterations; ++i) body();
    return 0;
  }
  std::cerr << "pk36_figures: no case " << name << "\n";
  return 2;
}

using Metric = std::map<std::string, double>;

// What one case's callgrind dump tells, per operation.
struct Profile {
  double instructions = 0;
  // Of which in the stand-in host's operations (their callees included), so
  // that what the plug-in costs is told apart from what the host costs.
  double host_instructions = 0;
  std::map<std::string, double> calls;  // calls made to each function
};

// The stand-in host's operations are compiled from these sources.
constexpr const char* kHostSources = "/simhost/";

bool in_host(const std::string& file) { return file.find(kHostSources) != std::string::npos; }

// Names in a dump are compressed as "(id) name" at first use and "(id)"
// after; files and functions number apart.
class DumpNames {
 public:
  std::string resolve(const std::string& ref) {
    if (ref.empty() || ref[0] != '(') return ref;
    const std::size_t close = ref.find(')');
    const std::string id = ref.substr(0, close + 1);
    if (close + 2 < ref.size()) names_[id] = ref.substr(close + 2);
    return names_[id];
  }

 private:
  std::map<std::string, std::string> names_;
};

// The second field of a cost line: the instructions of the line, or of the
// call that the line before it announced.
double line_cost(const std::string& line) {
  const std::size_t space = line.find(' ');
  return space == std::string::npos ? 0 : std::strtod(line.c_str() + space + 1, nullptr);
}

// Reads one dump: its label, its total, the calls to every function and the
// instructions spent in calls from outside the stand-in host into it.
bool read_dump(const std::string& path, std::string& name, Profile& profile) {
  std::ifstream in(path);
  std::string line;
  long iterations = 0;
  double total = -1;
  double host = 0;
  DumpNames files, functions;
  std::string caller_file;  // the file of the function whose costs follow
  std::string current_file;  // where the lines that follow are (inlined code moves it)
  std::string callee, callee_file;
  std::map<std::string, double> calls;
  bool call_cost_next = false;
  const std::string trigger = "desc: Trigger: Client Request: case ";
  while (std::getline(in, line)) {
    if (call_cost_next) {
      call_cost_next = false;
      if (in_host(callee_file) && !in_host(caller_file)) host += line_cost(line);
      callee_file.clear();
    } else if (line.compare(0, trigger.size(), trigger) == 0) {
      std::istringstream words(line.substr(trigger.size()));
      words >> name >> iterations;
    } else if (line.compare(0, 9, "summary: ") == 0) {
      total = std::strtod(line.c_str() + 9, nullptr);
    } else if (line.compare(0, 3, "fl=") == 0) {
      caller_file = current_file = files.resolve(line.substr(3));
    } else if (line.compare(0, 3, "fi=") == 0 || line.compare(0, 3, "fe=") == 0) {
      current_file = files.resolve(line.substr(3));
    } else if (line.compare(0, 3, "fn=") == 0) {
      functions.resolve(line.substr(3));
      current_file = caller_file;
    } else if (line.compare(0, 4, "cfi=") == 0 || line.compare(0, 4, "cfl=") == 0) {
      callee_file = files.resolve(line.substr(4));
    } else if (line.compare(0, 4, "cfn=") == 0) {
      callee = functions.resolve(line.substr(4));
    } else if (line.compare(0, 6, "calls=") == 0) {
      calls[callee] += std::strtod(line.c_str() + 6, nullptr);
      // A call without its own file is to the file the caller is in.
      if (callee_file.empty()) callee_file = current_file;
      call_cost_next = true;
    }
  }
  if (name.empty() || iterations <= 0 || total < 0) return false;
  profile.instructions = total / iterations;
  profile.host_instructions = host / iterations;
  for (const auto& [fn, n] : calls) profile.calls[fn] = n / iterations;
  return true;
}

std::map<std::string, Profile> read_callgrind(const std::string& dir) {
  std::map<std::string, Profile> profiles;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return profiles;
  while (const dirent* entry = readdir(d)) {
    if (std::strncmp(entry->d_name, "callgrind.out", 13) != 0) continue;
    std::string name;
    Profile profile;
    if (read_dump(dir + "/" + entry->d_name, name, profile)) profiles[name] = profile;
  }
  closedir(d);
  return profiles;
}

// Calls per operation to the functions whose name begins with prefix.
double calls_to(const Profile& profile, const std::string& prefix) {
  double n = 0;
  for (const auto& [fn, count] : profile.calls) {
    if (fn.compare(0, prefix.size(), prefix) == 0) n += count;
  }
  return n;
}

// Median real time per operation in ns, from Google Benchmark's JSON output.
Metric read_timings(const std::string& path) {
  Metric median, single;
  std::ifstream in(path);
  if (!in) return median;
  std::stringstream text;
  text << in.rdbuf();
  // The coefficient of variation of a counter that is always 0 is written as
  // a bare nan, which is not JSON.
  const std::string json = std::regex_replace(
      text.str(), std::regex(": *-?(nan|inf|infinity)\\b", std::regex::icase), ": null");
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::istringstream clean(json);
  if (!Json::parseFromStream(builder, clean, &root, &errors)) {
    std::cerr << "pk36_figures: cannot read " << path << ": " << errors;
    return median;
  }
  for (const Json::Value& b : root["benchmarks"]) {
    const std::string name = b["run_name"].asString();
    const double ns = b["real_time"].asDouble();
    if (b["run_type"].asString() == "aggregate") {
      if (b["aggregate_name"].asString() == "median") median[name] = ns;
    } else if (!single.count(name)) {
      single[name] = ns;
    }
  }
  for (const auto& [name, ns] : single) median.emplace(name, ns);
  return median;
}

struct Allocations {
  Metric all;   // every allocation
  Metric news;  // of which by operator new
};

// Allocations per operation, counted over the same loops as callgrind's.
Allocations count_allocations() {
  Allocations a;
  for (const bench::Case& c : bench::cases()) {
    const std::function<void()> body = c.make();
    for (int i = 0; i < kWarmUp; ++i) body();
    const bench::HeapCounts before = bench::heap_counts();
    for (int i = 0; i < c.iterations; ++i) body();
    const bench::HeapCounts after = bench::heap_counts();
    a.all[c.name] = static_cast<double>(after.allocations - before.allocations) / c.iterations;
    a.news[c.name] = static_cast<double>(after.new_calls - before.new_calls) / c.iterations;
  }
  return a;
}

// glibc keeps one size word before every block in use (x86_64).
constexpr double kBlockHeader = sizeof(std::size_t);

struct DeviceMemory {
  int devices = 0;
  double usable = 0;  // usable bytes of the blocks, per device
  double blocks = 0;  // blocks in use, per device
  bool released = false;
  double footprint() const { return usable + kBlockHeader * blocks; }
};

// Heap per device after InitSetting, one round and the first snapshot (code
// 801), the device object included.
DeviceMemory memory_per_device(int devices) {
  std::vector<std::unique_ptr<SPModbus>> meters;
  meters.reserve(devices);
  bench::track_heap_bytes(true);
  const bench::HeapCounts before = bench::heap_counts();
  for (int i = 0; i < devices; ++i) {
    meters.push_back(bench::new_meter());
    bench::ioctl(*meters.back(), pk36::CMD_GET_SNAPSHOT);
  }
  const bench::HeapCounts after = bench::heap_counts();
  for (auto& m : meters) m.reset();
  const bench::HeapCounts released = bench::heap_counts();
  bench::track_heap_bytes(false);

  DeviceMemory m;
  m.devices = devices;
  m.usable = static_cast<double>(after.live_bytes - before.live_bytes) / devices;
  m.blocks = (static_cast<double>(after.allocations - before.allocations) -
              static_cast<double>(after.frees - before.frees)) /
             devices;
  m.released = released.live_bytes == before.live_bytes &&
               released.allocations - before.allocations == released.frees - before.frees;
  return m;
}

// Allocations of the first build of the snapshot on a new device (code 803).
double first_build_allocations() {
  auto meter = bench::new_meter();
  const bench::HeapCounts before = bench::heap_counts();
  bench::ioctl(*meter, pk36::CMD_GET_SNAPSHOT_REF);
  const bench::HeapCounts after = bench::heap_counts();
  return static_cast<double>(after.allocations - before.allocations);
}

// A figure computed from per-case values, absent when a case is missing.
using Expr = std::function<std::optional<double>(const Metric&)>;

Expr v(const char* name) {
  return [name](const Metric& m) -> std::optional<double> {
    const auto it = m.find(name);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

Expr combine(Expr a, Expr b, double (*op)(double, double)) {
  return [a, b, op](const Metric& m) -> std::optional<double> {
    const auto x = a(m), y = b(m);
    if (!x || !y) return std::nullopt;
    return op(*x, *y);
  };
}
Expr operator-(Expr a, Expr b) {
  return combine(a, b, [](double x, double y) { return x - y; });
}
Expr operator+(Expr a, Expr b) {
  return combine(a, b, [](double x, double y) { return x + y; });
}
Expr operator/(Expr a, Expr b) {
  return combine(a, b, [](double x, double y) { return y != 0 ? x / y : 0.0; });
}

std::optional<double> difference(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return std::nullopt;
  return *a - *b;
}

std::string fixed(std::optional<double> value, int decimals) {
  if (!value) return "—";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, *value);
  return buf;
}

const char* verdict(bool met) { return met ? "met" : "**missed**"; }

struct Inputs {
  Metric instructions;
  Metric host_instructions;  // of which in the stand-in host's operations
  Metric ns;
  Allocations allocations;
  std::map<std::string, Profile> profiles;
  std::vector<DeviceMemory> memory;
  double first_build = 0;
  std::string mipsel_size;
};

void print_cases(std::ostream& out, const Inputs& in) {
  out << "### Per operation\n\n"
      << "Instructions in all, then split: those spent in the stand-in host's operations "
         "(`simhost/`, with what they call), which a real host replaces with its own, and the "
         "rest (the plug-in, or the floor, with the libraries they call).\n\n"
      << "| case | what | instructions/op | in the stand-in host | the rest | ns/op (median) | "
         "allocations/op (by operator new) |\n"
      << "|---|---|---:|---:|---:|---:|---:|\n";
  for (const bench::Case& c : bench::cases()) {
    const Expr all = v(c.name);
    out << "| `" << c.name << "` | " << c.what << " | " << fixed(all(in.instructions), 0) << " | "
        << fixed(all(in.host_instructions), 0) << " | "
        << fixed(difference(all(in.instructions), all(in.host_instructions)), 0)
        << " | " << fixed(all(in.ns), 0) << " | " << fixed(all(in.allocations.all), 2) << " ("
        << fixed(all(in.allocations.news), 2) << ") |\n";
  }
}

// One row: the same expression over instructions and over timings; the
// verdict, when there is a target, is taken on the instruction count.
void row(std::ostream& out, const Inputs& in, const char* figure, const Expr& e, int decimals,
         const char* target = nullptr, std::function<bool(double)> met = nullptr) {
  const auto ir = e(in.instructions);
  out << "| " << figure << " | " << fixed(ir, decimals) << " | " << fixed(e(in.ns), decimals)
      << " | " << (target ? target : "—") << " | "
      << (met && ir ? verdict(met(*ir)) : (met ? "—" : "")) << " |\n";
}

// A row of allocations; met is empty for a figure without a target.
void alloc_row(std::ostream& out, const char* figure, std::optional<double> n, const char* target,
               std::optional<bool> met) {
  out << "| " << figure << " | " << fixed(n, 2) << " | | " << target << " | "
      << (!met ? "" : (n ? verdict(*met) : "—")) << " |\n";
}

void print_targets(std::ostream& out, const Inputs& in) {
  out << "\n### Against the floor and the targets\n\n"
      << "Differences are per operation, in instructions and in ns; ratios are measured ÷ "
         "floor.\n\n"
      << "| figure | instructions | time (ns) | target | verdict |\n|---|---:|---:|---|---|\n";
  const Expr round_own = v("round") - v("round_floor");
  out << "| round: in the stand-in host's operations, in the round and its floor alike | "
      << fixed(v("round")(in.host_instructions), 0) << " / "
      << fixed(v("round_floor")(in.host_instructions), 0) << " | | — | |\n";
  row(out, in, "round: the plug-in's own cost beyond its floor, rvSize line included", round_own,
      0);
  row(out, in, "round: the rvSize line's output alone (required)", v("rvsize_line"), 0);
  row(out, in, "round: the rvSize line formatted by snprintf, then written",
      v("rvsize_line_snprintf"), 0);
  row(out, in, "round: own cost beyond its floor and the line's output",
      round_own - v("rvsize_line"), 0, "≤ 1,000 instructions", [](double x) { return x <= 1000; });
  row(out, in, "round: ratio to its floor", v("round") / v("round_floor"), 3);
  const Expr rebuild = v("rebuild_803") - v("snapshot_803");
  row(out, in, "rebuild: cost (code 803 with a rebuild − without)", rebuild, 0);
  row(out, in, "rebuild: ratio to its floor", rebuild / v("rebuild_floor"), 3, "≤ 1.10",
      [](double x) { return x <= 1.10; });
  row(out, in, "code 801 between rounds: ratio to a bare write",
      v("snapshot_801") / v("write_floor"), 3, "≤ 1.05", [](double x) { return x <= 1.05; });
  row(out, in, "code 801 between rounds: ratio to a kept writer's write",
      v("snapshot_801") / v("kept_writer_floor"), 3);
  row(out, in, "code 801 with a rebuild: ratio to write + rebuild floors",
      v("rebuild_801") / (v("write_floor") + v("rebuild_floor")), 3);
  row(out, in, "code 801/803: the log line's output alone (required)", v("ioctl_line"), 0);
  row(out, in, "code 803 between rounds: cost beyond its log line",
      v("snapshot_803") - v("ioctl_line"), 0);
  row(out, in, "Get_Value: ratio to clock + throw/catch", v("get_value") / v("get_value_floor"), 3);
  row(out, in, "InitSetting, 50 entries: ratio to printing its 103 lines",
      v("init_setting_50") / v("init_setting_50_floor"), 3);
  row(out, in, "1,000 devices in turn: round, ratio to its floor",
      v("round_1000") / v("round_1000_floor"), 3);
  row(out, in, "1,000 devices in turn: round, ratio to one device's round",
      v("round_1000") / v("round"), 3);
  // Code 310 reads a text twice: the depth guard, then Json::Reader.
  for (const char* text : {"request", "flat", "deep"}) {
    const std::string call = std::string("signal_id_") + text;
    const std::string reader = call + "_reader";
    row(out, in, ("code 310, " + std::string(text) + ": ratio to Json::Reader alone").c_str(),
        v(call.c_str()) / v(reader.c_str()), 3);
  }

  const Metric& a = in.allocations.all;
  alloc_row(out, "round: allocations", v("round")(a), "0", v("round")(a) == 0.0);
  const auto rebuild_allocs = (v("rebuild_803") - v("snapshot_803"))(a);
  alloc_row(out, "rebuild: allocations after the first build", rebuild_allocs, "≤ 1",
            rebuild_allocs && *rebuild_allocs <= 1);
  alloc_row(out, "rebuild: allocations of the first build", in.first_build, "—", std::nullopt);
  const auto extra_801 = (v("snapshot_801") - v("write_floor"))(a);
  alloc_row(out, "code 801 between rounds: allocations beyond a bare write", extra_801, "0",
            extra_801 == 0.0);
  alloc_row(out, "code 803 between rounds: allocations", v("snapshot_803")(a), "0",
            v("snapshot_803")(a) == 0.0);

  // Every rebuild stores 28 members, each through Json::Value::resolveReference.
  for (const char* name : {"snapshot_801", "snapshot_803", "rebuild_803"}) {
    const auto it = in.profiles.find(name);
    if (it == in.profiles.end()) continue;
    const double stores = calls_to(it->second, "Json::Value::resolveReference");
    const bool between_rounds = std::strncmp(name, "snapshot_", 9) == 0;
    out << "| `" << name << "`: member stores (calls to Json::Value::resolveReference) | "
        << fixed(stores, 2) << " | | " << (between_rounds ? "0 (rebuilds nothing)" : "28") << " | "
        << verdict(between_rounds ? stores == 0 : stores == 28) << " |\n";
  }
}

void print_memory(std::ostream& out, const Inputs& in, const std::string& where) {
  out << "\n### Memory per device" << where << "\n\n"
      << "The device object and its heap after InitSetting, one round and the first snapshot "
      << "(code 801); sizeof(PK36) is " << sizeof(PK36) << " bytes here. Footprint = usable "
      << "bytes + one " << kBlockHeader << "-byte header per block.\n\n"
      << "| devices | usable bytes/device | blocks/device | footprint/device | all released | "
         "target ≤ 4,096 |\n|---:|---:|---:|---:|---|---|\n";
  for (const DeviceMemory& m : in.memory) {
    out << "| " << m.devices << " | " << fixed(m.usable, 1) << " | " << fixed(m.blocks, 2) << " | "
        << fixed(m.footprint(), 1) << " | " << (m.released ? "yes" : "no") << " | "
        << verdict(m.footprint() <= 4096) << " |\n";
  }
}

void print_size(std::ostream& out, const Inputs& in) {
  out << "\n### Size of the mipsel pk36.so\n\n";
  if (in.mipsel_size.empty()) {
    out << "Stripped, size-optimised mipsel pk36.so: pending (no cross build measured).\n";
  } else {
    const double bytes = std::strtod(in.mipsel_size.c_str(), nullptr);
    out << "Stripped, size-optimised mipsel pk36.so: " << in.mipsel_size << " bytes ("
        << fixed(bytes / 1024, 1) << " KiB); target ≤ 40 KiB: " << verdict(bytes <= 40 * 1024)
        << ".\n";
  }
}

struct Options {
  std::string callgrind_dir;
  std::string timings;
  std::string mipsel_size;
};

void measure_memory(Inputs& in) {
  // One device first, so the process's one-time costs (the time zone,
  // stdout's buffer) are not charged to the devices measured.
  auto warm = bench::new_meter();
  bench::ioctl(*warm, pk36::CMD_GET_SNAPSHOT);
  for (int n : {1, 10, 100, 1000}) in.memory.push_back(memory_per_device(n));
  in.first_build = first_build_allocations();
}

bool check_heap_counting() {
  if (bench::heap_counting_available()) return true;
  std::cerr << "pk36_figures: heap counting is off in this build\n";
  return false;
}

// Memory per device alone, for a run on the target (under qemu), where
// instruction counts and timings say nothing about the board.
int memory_only(const std::string& where) {
  if (!check_heap_counting()) return 1;
  Inputs in;
  {
    bench::QuietStdout quiet;
    measure_memory(in);
  }
  print_memory(std::cout, in, where);
  return 0;
}

int report(const Options& options) {
  if (!check_heap_counting()) return 1;
  Inputs in;
  {
    bench::QuietStdout quiet;
    in.allocations = count_allocations();
    measure_memory(in);
  }
  if (!options.callgrind_dir.empty()) {
    in.profiles = read_callgrind(options.callgrind_dir);
    for (const auto& [name, p] : in.profiles) {
      in.instructions[name] = p.instructions;
      in.host_instructions[name] = p.host_instructions;
    }
  }
  if (!options.timings.empty()) in.ns = read_timings(options.timings);
  in.mipsel_size = options.mipsel_size;

  print_cases(std::cout, in);
  print_targets(std::cout, in);
  print_memory(std::cout, in, "");
  print_size(std::cout, in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "callgrind") {
    run_under_callgrind();
    return 0;
  }
  if (mode == "run" && argc == 4) return run_case(argv[2], std::atoi(argv[3]));
  if (mode == "memory") return memory_only(argc > 2 ? std::string(" ") + argv[2] : "");
  if (mode == "report") {
    Options options;
    for (int i = 2; i + 1 < argc; i += 2) {
      const std::string flag = argv[i];
      if (flag == "--callgrind") {
        options.callgrind_dir = argv[i + 1];
      } else if (flag == "--timings") {
        options.timings = argv[i + 1];
      } else if (flag == "--mipsel-size") {
        options.mipsel_size = argv[i + 1];
      } else {
        std::cerr << "pk36_figures: unknown option " << flag << "\n";
        return 2;
      }
    }
    return report(options);
  }
  std::cerr
      << "usage: pk36_figures callgrind | run CASE N | memory [TITLE] | report [--callgrind DIR] "
         "[--timings FILE] [--mipsel-size BYTES]\n";
  return 2;
}
