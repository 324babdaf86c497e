#include "pk36_poll/run/options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>

#include "pk36/register_map.h"
#include "pk36_poll/base/split_text.h"
#include "pk36_poll/readings/register_map_text.h"

// The parser is a table of options and a loop of 28 lines; the rest of this
// file is what any parser would still need here: the checks of each value,
// the combinations that cannot work, and the help text. CLI11 or getopt_long
// would replace only the loop, and bring messages of their own ("Value x not
// in range", "unrecognized option") and, with getopt_long, abbreviations
// (--sum for --summary) that the tool's messages and help do not promise.
namespace pk36poll {

namespace {

constexpr int kMaxSlave = 247;
constexpr int kTcpGatewaySlave = 255;
constexpr long kMaxRegister = 0xFFFF;

// Decimal, or hexadecimal after 0x; a leading zero does not mean octal.
// long long: a data id up to 0xFFFFFFFF does not fit the board's 32-bit long.
long long parse_integer(const std::string& option, const std::string& text, long long min,
                        long long max) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
    throw UsageError(option + ": '" + text + "' is not a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  }
  return value;
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

double parse_real(const std::string& option, const std::string& text, double min, double max) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= min && value <= max)) {
    throw UsageError(option + ": '" + text + "' is not a number from " + number_text(min) + " to " +
                     number_text(max));
  }
  return value;
}

// One address; its range is checked once the line is known.
int parse_slave(const std::string& part, const std::string& text) {
  const bool digits = !part.empty() && part.size() <= 5 &&
                      part.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) {
    throw UsageError("--slave: '" + text + "' is not a list of slave addresses and ranges (1 to " +
                     std::to_string(kMaxSlave) + ", or 255 over TCP), as in 1-3,7");
  }
  return std::stoi(part);
}

// "1-3,7": addresses and ranges, each address once.
std::vector<int> parse_slaves(const std::string& text) {
  std::vector<int> slaves;
  for (const std::string& part : split(text, ',')) {
    const auto dash = part.find('-');
    const int first = parse_slave(part.substr(0, dash), text);
    const int last = dash == std::string::npos ? first : parse_slave(part.substr(dash + 1), text);
    if (last < first) throw UsageError("--slave: the range " + part + " runs backwards");
    for (int slave = first; slave <= last; ++slave) {
      for (int known : slaves) {
        if (known == slave)
          throw UsageError("--slave: " + std::to_string(slave) + " is listed twice");
      }
      slaves.push_back(slave);
      // Past the last address a line can have: the range check names it.
      if (slave > kTcpGatewaySlave) break;
    }
  }
  return slaves;
}

// "70=2300" writes one register; "40=1,2,3" writes consecutive registers.
WriteRequest parse_write(const std::string& text) {
  const auto equals = text.find('=');
  if (equals == std::string::npos) throw UsageError("--write: '" + text + "' is not ADDR=VALUE");
  WriteRequest write;
  write.text = text;
  write.address =
      static_cast<int>(parse_integer("--write", text.substr(0, equals), 0, kMaxRegister));
  const std::vector<std::string> values = split(text.substr(equals + 1), ',');
  write.multiple = values.size() > 1;
  if (values.size() > static_cast<std::size_t>(pk36::kMaxWriteRegisters)) {
    throw UsageError("--write: at most " + std::to_string(pk36::kMaxWriteRegisters) +
                     " registers at once");
  }
  for (const std::string& value : values) {
    write.values.push_back(static_cast<uint16_t>(parse_integer("--write", value, 0, 0xFFFF)));
  }
  if (write.address + static_cast<long>(write.values.size()) - 1 > kMaxRegister) {
    throw UsageError("--write: '" + text + "' runs past register 65535");
  }
  return write;
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; a bare IPv6 address has no port.
void parse_tcp(const std::string& text, Options& options) {
  std::string host = text;
  std::string port = "502";
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) throw UsageError("--tcp: '" + text + "' lacks its ']'");
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') throw UsageError("--tcp: '" + text + "' is not HOST[:PORT]");
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && colon == text.rfind(':')) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) throw UsageError("--tcp: no host in '" + text + "'");
  parse_integer("--tcp port", port, 1, 65535);
  options.line = LineKind::kTcp;
  options.tcp_host = host;
  options.tcp_port = port;
}

int parse_baud(const std::string& text) {
  static const long kRates[] = {300,   600,   1200,  2400,   4800,  9600,
                                19200, 38400, 57600, 115200, 230400};
  std::string rates;
  for (long rate : kRates) {
    if (text == std::to_string(rate)) return static_cast<int>(rate);
    rates += (rates.empty() ? "" : rate == 230400 ? " or " : ", ") + std::to_string(rate);
  }
  throw UsageError("--baud: '" + text + "' is not a standard serial rate (" + rates + ")");
}

char parse_parity(const std::string& text) {
  if (text == "N" || text == "n") return 'N';
  if (text == "E" || text == "e") return 'E';
  if (text == "O" || text == "o") return 'O';
  throw UsageError("--parity: '" + text + "' is not N, E or O");
}

// The rates a search over serial settings tries for --baud all.
constexpr char kSearchedRates[] = "1200,2400,4800,9600,19200,38400,57600,115200";

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
    items.push_back(text.substr(from, comma - from));
  items.push_back(text.substr(from));
  return items;
}

// "FIRST-LAST" or one address: the addresses --scan asks.
void parse_scan(const std::string& text, Options& o) {
  const auto dash = text.find('-');
  const std::string first = text.substr(0, dash);
  const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
  const bool digits = !first.empty() && !last.empty() && first.size() <= 3 && last.size() <= 3 &&
                      (first + last).find_first_not_of("0123456789") == std::string::npos;
  const int from = digits ? std::stoi(first) : 0;
  const int to = digits ? std::stoi(last) : 0;
  if (!digits || from < 1 || to > kMaxSlave || from > to) {
    throw UsageError("--scan: '" + text +
                     "' is not a range of slave addresses FIRST-LAST from 1 to " +
                     std::to_string(kMaxSlave));
  }
  o.scan = true;
  o.scan_first = from;
  o.scan_last = to;
}

bool looks_like_a_range(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos &&
         std::isdigit(static_cast<unsigned char>(text[0]));
}

RtsWhileSending parse_level(const std::string& option, const std::string& text) {
  if (text == "high") return RtsWhileSending::kHigh;
  if (text == "low") return RtsWhileSending::kLow;
  throw UsageError(option + ": '" + text + "' is not high or low");
}

// Options that take a value, and what each does with it.
using Setter = std::function<void(Options&, const std::string&)>;

const std::map<std::string, Setter>& valued_options() {
  static const std::map<std::string, Setter> table = {
      {"--simulate-faults",
       [](Options& o, const std::string& v) {
         o.fault_rate = parse_real("--simulate-faults", v, 0, 1);
       }},
      {"--seed",
       [](Options& o, const std::string& v) {
         o.seed = static_cast<unsigned>(parse_integer("--seed", v, 0, 0x7FFFFFFF));
       }},
      {"--rtu",
       [](Options& o, const std::string& v) {
         if (v.empty()) throw UsageError("--rtu: no device given");
         o.line = LineKind::kRtu;
         o.rtu_device = v;
       }},
      // A list (or "all") is a search over serial settings, with --scan.
      {"--baud",
       [](Options& o, const std::string& v) {
         for (const std::string& rate : split_list(v == "all" ? kSearchedRates : v))
           o.scan_bauds.push_back(parse_baud(rate));
         o.framing.baud = o.scan_bauds.front();
       }},
      {"--parity",
       [](Options& o, const std::string& v) {
         for (const std::string& p : split_list(v == "all" ? "N,E,O" : v))
           o.scan_parities += parse_parity(p);
         o.framing.parity = o.scan_parities.front();
       }},
      {"--data-bits",
       [](Options& o, const std::string& v) {
         // Modbus RTU frames carry 8 data bits; 7 is Modbus ASCII's.
         if (v != "8") throw UsageError("--data-bits: '" + v + "': Modbus RTU has 8 data bits");
         o.framing.data_bits = 8;
       }},
      {"--stop-bits",
       [](Options& o, const std::string& v) {
         o.framing.stop_bits = static_cast<int>(parse_integer("--stop-bits", v, 1, 2));
       }},
      {"--rs485-rts",
       [](Options& o, const std::string& v) { o.port.rs485_rts = parse_level("--rs485-rts", v); }},
      {"--rs485-delay-before",
       [](Options& o, const std::string& v) {
         o.port.rs485_delay_before_ms =
             static_cast<int>(parse_integer("--rs485-delay-before", v, 0, kMaxRs485DelayMs));
       }},
      {"--rs485-delay-after",
       [](Options& o, const std::string& v) {
         o.port.rs485_delay_after_ms =
             static_cast<int>(parse_integer("--rs485-delay-after", v, 0, kMaxRs485DelayMs));
       }},
      {"--rts-by-hand",
       [](Options& o, const std::string& v) {
         o.port.rts_by_hand = true;
         o.port.rts_level = parse_level("--rts-by-hand", v);
       }},
      {"--rts-delay",
       [](Options& o, const std::string& v) {
         o.port.rts_delay_us = static_cast<int>(parse_integer("--rts-delay", v, 0, kMaxRtsDelayUs));
       }},
      {"--lock-dir",
       [](Options& o, const std::string& v) {
         if (v.empty()) throw UsageError("--lock-dir: no folder given");
         o.port.lock_dir = v;
       }},
      {"--tcp", [](Options& o, const std::string& v) { parse_tcp(v, o); }},
      {"--slave",
       [](Options& o, const std::string& v) {
         o.slaves = parse_slaves(v);
         o.slaves_given = true;
       }},
      {"--timeout",
       [](Options& o, const std::string& v) {
         o.timeout_ms = static_cast<int>(parse_integer("--timeout", v, 1, 60000));
       }},
      {"--retries",
       [](Options& o, const std::string& v) {
         o.retries = static_cast<int>(parse_integer("--retries", v, 0, kMaxRetries));
       }},
      {"--plugin", [](Options& o, const std::string& v) { o.plugin_path = v; }},
      {"--settings", [](Options& o, const std::string& v) { o.settings_path = v; }},
      {"--data-id",
       [](Options& o, const std::string& v) {
         o.data_id = static_cast<uint32_t>(parse_integer("--data-id", v, 0, 0xFFFFFFFFLL));
       }},
      {"--plugin-log", [](Options& o, const std::string& v) { o.plugin_log = v; }},
      {"--rounds",
       [](Options& o, const std::string& v) {
         o.rounds = parse_integer("--rounds", v, 1, 1000000000L);
       }},
      {"--interval",
       [](Options& o, const std::string& v) {
         o.interval_s = parse_real("--interval", v, 0, 86400);
       }},
      {"--write", [](Options& o, const std::string& v) { o.writes.push_back(parse_write(v)); }},
      {"--read",
       [](Options& o, const std::string& v) {
         try {
           o.reads.push_back(parse_read_request(v));
         } catch (const BadReadRequest& e) {
           throw UsageError(std::string("--read: ") + e.what());
         }
       }},
      {"--replay",
       [](Options& o, const std::string& v) {
         if (v.empty()) throw UsageError("--replay: no file given");
         o.replay_path = v;
       }},
  };
  return table;
}

using Flag = std::function<void(Options&)>;

const std::map<std::string, Flag>& flag_options() {
  static const std::map<std::string, Flag> table = {
      {"--simulate", [](Options& o) { o.line = LineKind::kSimulate; }},
      {"--rs485", [](Options& o) { o.port.rs485 = true; }},
      {"--json", [](Options& o) { o.output = OutputMode::kJson; }},
      {"--json-rounds", [](Options& o) { o.output = OutputMode::kJsonRounds; }},
      {"--csv", [](Options& o) { o.output = OutputMode::kCsv; }},
      {"--version", [](Options& o) { o.version = true; }},
      {"--quiet", [](Options& o) { o.output = OutputMode::kQuiet; }},
      {"--record", [](Options& o) { o.record = true; }},
      {"--summary", [](Options& o) { o.summary = true; }},
      {"--every-address", [](Options& o) { o.scan_every = true; }},
      {"--help", [](Options& o) { o.help = true; }},
      {"-h", [](Options& o) { o.help = true; }},
  };
  return table;
}

bool given(const std::map<std::string, int>& seen, const char* option) {
  return seen.count(option) != 0;
}

// The port's options go with --rtu, and each with its own mode.
void check_serial_port(const std::map<std::string, int>& seen) {
  for (const char* option : {"--rs485", "--rs485-rts", "--rs485-delay-before",
                             "--rs485-delay-after", "--rts-by-hand", "--rts-delay", "--lock-dir"}) {
    if (given(seen, option) && !given(seen, "--rtu"))
      throw UsageError(std::string(option) + " applies to --rtu only");
  }
  if (given(seen, "--rs485") && given(seen, "--rts-by-hand"))
    throw UsageError(
        "--rs485 and --rts-by-hand exclude each other: RTS is the kernel's or the tool's");
  for (const char* option : {"--rs485-rts", "--rs485-delay-before", "--rs485-delay-after"}) {
    if (given(seen, option) && !given(seen, "--rs485"))
      throw UsageError(std::string(option) + " needs --rs485");
  }
  if (given(seen, "--rts-delay") && !given(seen, "--rts-by-hand"))
    throw UsageError("--rts-delay needs --rts-by-hand");
}

// Combinations that cannot mean what the person wants.
void check_combinations(const Options& o, const std::map<std::string, int>& seen) {
  const int lines = given(seen, "--simulate") + given(seen, "--rtu") + given(seen, "--tcp");
  if (lines > 1) throw UsageError("choose one line: --simulate, --rtu or --tcp");
  for (const auto& [option, count] : seen) {
    const bool repeatable = option == "--write" || option == "--read";
    if (count > 1 && !repeatable) throw UsageError(option + " is given twice");
  }
  if (o.line != LineKind::kSimulate) {
    for (const char* option : {"--simulate-faults", "--seed"}) {
      if (given(seen, option))
        throw UsageError(std::string(option) + " applies to --simulate only");
    }
  }
  if (o.line == LineKind::kTcp) {
    for (const char* option : {"--baud", "--parity", "--data-bits", "--stop-bits"}) {
      if (given(seen, option))
        throw UsageError(std::string(option) +
                         " applies to a serial line (--rtu, or --simulate's), not to --tcp");
    }
  }
  check_serial_port(seen);
  std::string outputs;
  for (const char* option : {"--json", "--json-rounds", "--csv", "--quiet"}) {
    if (!given(seen, option)) continue;
    if (!outputs.empty()) throw UsageError(outputs + " and " + option + " exclude each other");
    outputs = option;
  }
  if (o.record && o.output == OutputMode::kQuiet)
    throw UsageError("--record does not go with --quiet (nothing is printed per round)");
  if (o.data_id && o.slaves.size() > 1 && *o.data_id > 0xFFFFFFFFul - (o.slaves.size() - 1)) {
    throw UsageError("--data-id: " + std::to_string(*o.data_id) + " leaves no data id for " +
                     std::to_string(o.slaves.size()) + " slaves (each gets the next; at most " +
                     std::to_string(0xFFFFFFFFul - (o.slaves.size() - 1)) + ")");
  }
  for (int slave : o.slaves) {
    const bool gateway = o.line == LineKind::kTcp && slave == kTcpGatewaySlave;
    if ((slave < 1 || slave > kMaxSlave) && !gateway) {
      throw UsageError("--slave: " + std::to_string(slave) + " is not a slave address (1 to 247" +
                       std::string(o.line == LineKind::kTcp ? ", or 255" : "") + ")");
    }
  }
  if (!o.scan && (o.scan_bauds.size() > 1 || o.scan_parities.size() > 1))
    throw UsageError("--baud and --parity take a list (a search over serial settings) with --scan");
  if (given(seen, "--every-address") && !o.scan)
    throw UsageError("--every-address goes with --scan");
  if (o.scan) {
    for (const char* option : {"--replay", "--write", "--read", "--rounds", "--interval", "--json",
                               "--json-rounds", "--csv", "--quiet", "--record", "--summary"}) {
      if (given(seen, option)) throw UsageError(std::string(option) + " does not go with --scan");
    }
    if (given(seen, "--slave") && o.line != LineKind::kSimulate) {
      throw UsageError(
          "--slave does not go with --scan on a real line (the scan asks every "
          "address of its range)");
    }
  }
  if (!o.replay_path.empty()) {
    for (const char* option :
         {"--rtu", "--tcp", "--simulate", "--simulate-faults", "--write", "--read", "--rounds",
          "--interval", "--timeout", "--retries", "--trace"}) {
      if (given(seen, option)) {
        throw UsageError(std::string(option) + " does not go with --replay (no line is polled)");
      }
    }
  }
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  std::map<std::string, int> seen;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> value;
    const auto equals = name.find('=');
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (name == "--trace") {
      // Standard error, or the file after '=' or as the next argument: the
      // tool takes no other bare words, so one after --trace is its file.
      options.trace = true;
      if (!value && i + 1 < argc && argv[i + 1][0] != '-') value = argv[++i];
      if (value && value->empty()) throw UsageError("--trace: no file given");
      if (value) options.trace_path = *value;
    } else if (name == "--scan") {
      // Its range is optional: the next argument when it is one.
      if (!value && i + 1 < argc && looks_like_a_range(argv[i + 1])) value = argv[++i];
      parse_scan(value.value_or("1-247"), options);
    } else if (const auto flag = flag_options().find(name); flag != flag_options().end()) {
      if (value) throw UsageError(name + " takes no value");
      flag->second(options);
    } else if (const auto setter = valued_options().find(name); setter != valued_options().end()) {
      if (!value) {
        // "--rtu --rounds 1": the option's value is missing, not "--rounds".
        if (i + 1 >= argc || std::string(argv[i + 1]).rfind("--", 0) == 0) {
          throw UsageError(name + " needs a value" +
                           (i + 1 < argc ? std::string(" (before ") + argv[i + 1] + ")" : ""));
        }
        value = argv[++i];
      }
      setter->second(options, *value);
    } else if (name.rfind("-", 0) != 0) {
      throw UsageError("'" + name + "' is not an option, nor the value of the one before");
    } else {
      throw UsageError("unknown option '" + name + "'");
    }
    ++seen[name == "-h" ? "--help" : name];
  }
  if (!options.help && !options.version) check_combinations(options, seen);
  return options;
}

void print_help(std::FILE* out) {
  // Every line within 80 columns: e2e.simulate checks it.
  std::fputs(
      R"(Usage: pk36-poll [OPTION]...
Loads pk36.so as the KVX host does, polls PK36 meters through it and shows
what the plug-in makes of them: the 27 values of its snapshot, with
plausibility checks of the meter's figures.

Line (one of):
  --simulate              a simulated PK36 on a simulated line (the default)
  --simulate-faults RATE  lose that share (0 to 1) of the simulated replies,
                          half dropped, half too late
  --seed N                seed of the simulated values and faults (default 1)
  --rtu DEVICE            Modbus RTU on a serial device (RS-485 adapter)
  --baud N                300, 600, 1200, 2400, 4800, 9600 (the default),
                          19200, 38400, 57600, 115200 or 230400
  --parity N|E|O          serial parity (default N)
  --data-bits 8           serial data bits: Modbus RTU has 8
  --stop-bits 1|2         serial stop bits (default 1); --baud, --parity and
                          --stop-bits also time --simulate's serial line
  --rs485                 the port's RS-485 mode in the kernel (TIOCSRS485):
                          the driver switches the transceiver with RTS
  --rs485-rts high|low    RTS while sending (default high; low after it)
  --rs485-delay-before MS, --rs485-delay-after MS
                          0 to 100 ms between RTS and the first bit, and
                          between the last bit and RTS (default 0)
  --rts-by-hand high|low  the tool sets RTS to that level for each request
                          and back after it (adapters without RS-485 mode)
  --rts-delay US          wait around each switch (default one byte's time)
  --lock-dir DIR          where the port's lock file LCK..NAME goes (default
                          /var/lock); a port another process holds is
                          refused ("device busy")
  --tcp HOST[:PORT]       Modbus TCP to a meter or gateway (default port 502)
  --slave LIST            slave address 1 to 247 (over TCP also 255), or
                          several polled in turn: addresses and ranges, as
                          in 1-3,7 (default 1)
)",
      out);
  std::fprintf(out,
               "  --timeout MS            time-out of each exchange, 1 to 60000 (default: on\n"
               "                          a serial line %d ms, or the request's and the\n"
               "                          reply's time at the baud rate plus %d ms where\n"
               "                          that is longer; over TCP %d ms)\n",
               simhost::kSerialResponseTimeoutMs, simhost::kMeterTurnaroundMs,
               simhost::kTcpTimeoutMs);
  std::fprintf(out,
               "  --retries N             a read that got no usable reply goes out again, up\n"
               "                          to N times, before the round fails, 0 to %d\n"
               "                          (default %d); a write is never sent again (it may\n"
               "                          have been carried out), nor is a scan's request\n",
               kMaxRetries, kDefaultRetries);
  std::fputs(
      R"(
Finding a meter:
  --scan [FIRST-LAST]     no polling: ask each address of the range (default
                          1-247) for register 70 and print one line each:
                          answered (with the register's value), an exception
                          (a device is there), silent or what came instead;
                          then the counts and who answered. Exit status 0
                          when any address answered, else 5. The wait follows
                          from the baud rate and the answers measured (over
                          TCP 300 ms until one answered; --timeout sets it).
                          On a terminal: progress in place, and only the
                          addresses that gave something. With --simulate,
                          --slave gives the simulated meters' addresses
  --every-address         with --scan on a terminal: a line for each address
  --baud LIST|all, --parity LIST|all
                          with --scan: search over serial settings, each
                          rate with each parity (all: 1200 to 115200; N,E,O)

Plug-in:
  --plugin PATH           the plug-in file, a bare name in the current folder
                          too (default: pk36.so beside pk36-poll; on the
                          board /usr/lib/kvx/pk36.so)
  --settings FILE         a JSON value handed as it is to InitSetting
                          (default {}); - reads standard input; 16 MiB at most
  --data-id N             data id of the first slave's device; each further
                          slave gets the next number (default: the host's, 0)
  --plugin-log FILE       append the plug-in's own diagnostic lines to FILE
                          (by default they are discarded)

Polling and writing:
  --rounds N              poll N rounds, each of every slave, then exit
                          (default: until stopped, none after --write)
  --interval SECONDS      from the start of one round to the next (default 1;
                          0: as fast as the line allows). The device rebuilds
                          its snapshot only when a round ends in a new
                          second: below 1 s some rounds repeat the one before
                          ("same second", "repeated"), and the tool warns
  --write ADDR=VALUE      write one register (code 206) to every slave before
                          any polling, and report confirmed, not confirmed,
                          refused (the meter's exception) or no answer
  --write ADDR=V1,V2,...  write consecutive registers from ADDR (code 210);
                          --write may be given more than once. ADDR counts
                          from 0, as on the wire: 300 is what tools counting
                          from 1 call register 301, or 40301
  --read FN:START:COUNT[:TYPE[:ORDER]]
                          read registers of every slave after the writes
                          (no polling without --rounds): FN 3 holding or 4
                          input registers; START as ADDR of --write; COUNT
                          values of TYPE u16 (default), s16, u32, s32 or
                          float32; ORDER of a 32-bit value's words: abcd
                          (high first, the default) or cdab. One line per
                          value: address, raw words in hex, the value
                          (--read may be given more than once)

Output (one of):
  (default)               a table of the values with sparklines, the checks
                          and a status line; on a terminal redrawn in place
                          to fit it, otherwise one plain table after another.
                          Keys: q quit, p pause/resume, n next slave; Ctrl-Z
                          and fg give the terminal back and take it again.
                          NO_COLOR turns colour off. Failed rounds also go
                          to standard error unless it is the same terminal
  --json                  for each completed round the exact text of code
                          801, one line each; with several slaves each line
                          is {"slave":N,"snapshot":TEXT}. Failures go to
                          standard error
  --json-rounds           one JSON object per round of each slave: "time",
                          "slave", "outcome", "repeated" and "snapshot", or
                          "error" ("recorded" in a replay); each write one
                          object: "write", "outcome", "detail"
  --csv                   a header row (time, slave, each value with its
                          unit, snapshot time, repeated), then a row per
                          completed round
  --quiet                 print nothing per round
  --record                add each round's 73-byte record in hex (on
                          standard error with --json)
  --trace [FILE]          every exchange on standard error (or appended to
                          FILE, also as --trace=FILE): time, slave,
                          function, request and reply in hex, response time,
                          and each register read with what it becomes
  --summary               at the end, on standard error, what the device
                          read from its settings, the counts and the meter's
                          response times:
                            settings: mode M, T threshold entries
                            summary slaves=N rounds=R completed=C failed=F
                              sendsp=S history=H errors=E reconnects=L
                              interrupted=I
                            response times: min A ms, median M ms, max X ms
                              (N answers)
                            failed exchanges: K silent, ...; reads sent
                              again: R
                          R slave rounds, C of them handed a record, F not;
                          S records handed to SendSP, H to SaveDeviceHistory;
                          E failed exchanges; L times the line was reopened;
                          I rounds a stop cut short; on a real line, the
                          failed exchanges by kind and the reads sent again
                          (--retries)

Replay:
  --replay FILE           no polling: hand each recorded round to a device
                          as the host's cache reload does and show its
                          snapshot in the chosen output. FILE (- for standard
                          input) holds the hex lines --record prints, or raw
                          73-byte records back to back; one that does not
                          begin with a record is refused. Each record goes to
                          its own slave (--slave picks some). The device
                          stamps a reloaded record with the current time, so
                          the record's own time is shown beside its values

  --version               the tool's version
  -h, --help              this text

A failed exchange calls the device's on_error and abandons that round (no
record); polling goes on with the next round. A dropped TCP connection is
reopened at the next exchange. Ctrl-C, SIGTERM or SIGHUP end the run at once,
an exchange under way included (a second one ends it without the summary).

Exit status:
  0  done (every write confirmed, every slave completed a round)
  1  the run could not start or go on (plug-in, settings file, serial device,
     connection, standard output closed)
  2  the command line is wrong
  3  a write was not confirmed (the meter answered with something else)
  4  a write or a --read got no answer (time-out, lost line) or the meter
     refused it (a Modbus exception)
  5  a slave completed no round (or a replayed line was bad)
  130, 143, 129  stopped by Ctrl-C, SIGTERM or SIGHUP (128 + the signal),
     with a line that says whether a round was cut short

)",
      out);
  print_register_map(out);
  std::fputs(R"(
Examples:
  pk36-poll --rounds 5                        simulated meter, five rounds
  pk36-poll --simulate-faults 0.05 --interval 0 --rounds 1000 --quiet --summary
  pk36-poll --rtu /dev/ttyUSB0 --baud 9600 --parity E --slave 1,2,3
  pk36-poll --rtu /dev/ttyUSB0 --scan 1-10    which addresses answer
  pk36-poll --rtu /dev/ttyUSB0 --slave 1-2,3 --trace --rounds 1 --quiet
  pk36-poll --tcp 192.0.2.10:502 --slave 1 --json --rounds 1 | jq .
  pk36-poll --rtu /dev/ttyUSB0 --write 40=2300     one register
  pk36-poll --tcp 192.0.2.10 --write 40=1,2,3 --rounds 1
  pk36-poll --tcp 192.0.2.10 --write 40=7 --read 3:40:1   read it back
  pk36-poll --rtu /dev/ttyUSB0 --slave 2 --read 3:93:4:u32   the energies
  pk36-poll --settings tools/settings.example.json --data-id 7 --rounds 2
  pk36-poll --csv --rounds 3 --interval 1 > rounds.csv
  pk36-poll --json --record --rounds 3 2> records.txt
  pk36-poll --replay records.txt --csv     the recorded rounds again
)",
             out);
}

}  // namespace pk36poll
