#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pk36_poll/line/serial_port.h"
#include "pk36_poll/run/device_commands.h"
#include "pk36_poll/run/register_read.h"
#include "pk36_poll/run/slave_address.h"
#include "simhost/line_timing.h"

// The command line of pk36-poll.
namespace pk36poll {

// A command line that cannot be run; the message names the option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class LineKind { kSimulate, kRtu, kTcp };

enum class OutputMode { kTable, kJson, kJsonRounds, kCsv, kQuiet };

// A failed read goes out once more: a frame lost to noise costs one more
// time-out, not the round; a dead meter costs two time-outs a round.
constexpr int kDefaultRetries = 1;
constexpr int kMaxRetries = 10;

constexpr char kDefaultTcpPort[] = "502";  // Modbus TCP's

struct Options {
  LineKind line = LineKind::kSimulate;
  double fault_rate = 0.0;
  unsigned seed = 1;
  std::string rtu_device;
  simhost::SerialFraming framing;
  SerialPortOptions port;
  std::string tcp_host;
  std::string tcp_port = kDefaultTcpPort;
  std::vector<int> slaves = {1};
  bool slaves_given = false;  // --slave was given (a replay otherwise takes the records' own)
  std::optional<int> timeout_ms;
  int retries = kDefaultRetries;  // times a failed read goes out again

  std::string plugin_path;  // empty: pk36.so beside the tool
  std::string settings_path;
  std::optional<uint32_t> data_id;
  std::string plugin_log;  // empty: the plug-in's lines are discarded

  std::optional<long> rounds;  // unset: until interrupted, or none after writes
  double interval_s = 1.0;
  std::vector<WriteRequest> writes;
  std::vector<ReadRequest> reads;  // --read, after the writes

  OutputMode output = OutputMode::kTable;
  bool record = false;
  bool summary = false;
  bool help = false;
  bool version = false;
  std::string replay_path;  // non-empty: replay recorded rounds instead of polling
  bool trace = false;       // each exchange on standard error, or in trace_path
  std::string trace_path;
  bool scan = false;  // ask each address in the range instead of polling
  int scan_first = 1;
  int scan_last = kMaxSlave;
  bool scan_every = false;      // a line per address on a terminal too
  std::vector<int> scan_bauds;  // as given; several: a search over serial settings
  std::string scan_parities;    // likewise ("NE")
};

// Throws UsageError.
Options parse_options(int argc, char** argv);

void print_help(std::FILE* out);

// Every option's name the tool takes, in the order the help lists them.
std::vector<std::string> option_names();

}  // namespace pk36poll
