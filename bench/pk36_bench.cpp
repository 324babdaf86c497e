// Timings of the plug-in's operations beside their floors, through the loaded
// pk36.so. Standard output carries the plug-in's diagnostic lines and is
// pointed at /dev/null; the report goes to standard error (and to the file
// named by --benchmark_out).

#include <unistd.h>

#include <iostream>

#include <benchmark/benchmark.h>

#include "cases.h"
#include "probes/alloc_counter.h"
#include "probes/quiet_stdout.h"

namespace {

void run_case(benchmark::State& state, const bench::Case& c) {
  const std::function<void()> body = c.make();
  // As in the counted runs: the first calls (the first snapshot build among
  // them) are not what is measured.
  for (int i = 0; i < bench::kWarmUp; ++i) body();
  const bench::HeapCounts before = bench::heap_counts();
  for (auto _ : state) body();
  const bench::HeapCounts after = bench::heap_counts();
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(after.allocations - before.allocations),
                         benchmark::Counter::kAvgIterations);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::QuietStdout quiet;
  for (const bench::Case& c : bench::cases()) {
    benchmark::RegisterBenchmark(c.name, run_case, c)->Unit(benchmark::kNanosecond);
  }
  // Colours only for a terminal: the report often goes to a file.
  benchmark::ConsoleReporter reporter(isatty(STDERR_FILENO)
                                          ? benchmark::ConsoleReporter::OO_Defaults
                                          : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
