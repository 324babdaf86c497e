// pk36-poll's command line: the input is its arguments, each ended by a NUL
// byte (the last one need not be). The parser either refuses the line with a
// usage error, whose message names the option, or returns options that hold
// together: every slave an address the line can have, a scan range inside
// 1 to 247, a replay without a line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pk36_poll/run/options.h"
#include "pk36_poll/run/slave_address.h"
#include "support/tool_check.h"

using namespace pk36poll;

namespace {

// More than any sensible command line; a longer input is cut there.
constexpr std::size_t kMostArguments = 64;

std::vector<std::string> arguments_of(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"pk36-poll"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() <= kMostArguments; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && args.size() <= kMostArguments) args.push_back(current);
  return args;
}

void check(const Options& o) {
  for (int slave : o.slaves) {
    const bool gateway = o.line == LineKind::kTcp && slave == kTcpGatewaySlave;
    TOOL_CHECK(gateway || (slave >= 1 && slave <= kMaxSlave));
  }
  TOOL_CHECK(!o.slaves.empty());
  TOOL_CHECK(1 <= o.scan_first && o.scan_first <= o.scan_last && o.scan_last <= kMaxSlave);
  TOOL_CHECK(o.replay_path.empty() || (o.line == LineKind::kSimulate && o.writes.empty()));
  TOOL_CHECK(o.line != LineKind::kRtu || !o.rtu_device.empty());
  TOOL_CHECK(o.line != LineKind::kTcp || !o.tcp_host.empty());
  TOOL_CHECK(o.interval_s >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args = arguments_of(data, size);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  try {
    const Options options = parse_options(static_cast<int>(args.size()), argv.data());
    if (!options.help && !options.version) check(options);
  } catch (const UsageError& e) {
    TOOL_CHECK(e.what()[0] != '\0');
  }
  return 0;
}
