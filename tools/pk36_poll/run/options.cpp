/*
 * Turns the command line into Options and writes the help, both from one table, kOptions.
 * parse_options finds each argument's row, lets the row say whether a value is taken, has its
 * setter store it and counts the name in a Seen map. Once the last argument is stored,
 * check_combinations judges the rows' rule bits and the limits between options, so those checks do
 * not depend on the order on the command line. What they or the setters refuse leaves as a
 * UsageError. print_help walks the same table by section, then puts the constants' figures in
 * place of the {fields}.
 */
#include "pk36_poll/run/options.h"

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "pk36/control_codes.h"
#include "pk36/pk36_data.h"
#include "pk36/register_map.h"
#include "pk36_poll/base/split_text.h"
#include "pk36_poll/readings/meter_values.h"
#include "pk36_poll/readings/register_map_text.h"
#include "pk36_poll/run/exit_status.h"
#include "pk36_poll/run/scan.h"
#include "pk36_poll/run/settings_file.h"
#include "pk36_poll/run/slave_address.h"

namespace pk36poll {

namespace {

// Each option's name, written once: the table below, the checks and the
// values' messages use these.
constexpr char kSimulate[] = "--simulate";
constexpr char kSimulateFaults[] = "--simulate-faults";
constexpr char kSeed[] = "--seed";
constexpr char kRtu[] = "--rtu";
constexpr char kBaud[] = "--baud";
constexpr char kParity[] = "--parity";
constexpr char kDataBits[] = "--data-bits";
constexpr char kStopBits[] = "--stop-bits";
constexpr char kRs485[] = "--rs485";
constexpr char kRs485Rts[] = "--rs485-rts";
constexpr char kRs485DelayBefore[] = "--rs485-delay-before";
constexpr char kRs485DelayAfter[] = "--rs485-delay-after";
constexpr char kRtsByHand[] = "--rts-by-hand";
constexpr char kRtsDelay[] = "--rts-delay";
constexpr char kLockDir[] = "--lock-dir";
constexpr char kTcp[] = "--tcp";
constexpr char kSlave[] = "--slave";
constexpr char kTimeout[] = "--timeout";
constexpr char kRetries[] = "--retries";
constexpr char kScan[] = "--scan";
constexpr char kEveryAddress[] = "--every-address";
constexpr char kPlugin[] = "--plugin";
constexpr char kSettings[] = "--settings";
constexpr char kDataId[] = "--data-id";
constexpr char kPluginLog[] = "--plugin-log";
constexpr char kRounds[] = "--rounds";
constexpr char kInterval[] = "--interval";
constexpr char kWrite[] = "--write";
constexpr char kRead[] = "--read";
constexpr char kJson[] = "--json";
constexpr char kJsonRounds[] = "--json-rounds";
constexpr char kCsv[] = "--csv";
constexpr char kQuiet[] = "--quiet";
constexpr char kRecord[] = "--record";
constexpr char kTrace[] = "--trace";
constexpr char kSummary[] = "--summary";
constexpr char kReplay[] = "--replay";
constexpr char kVersion[] = "--version";
constexpr char kHelp[] = "--help";
constexpr char kHelpShort[] = "-h";  // --help's other name

// Modbus register addresses and register values are both 16 bits wide, hence 65535 for each.
constexpr long kMaxRegister = 0xFFFF;
constexpr long kMaxRegisterValue = 0xFFFF;
// Unsigned, because the value does not fit a signed 32-bit long; check_slaves subtracts from it.
constexpr unsigned long kMaxDataId = 0xFFFFFFFF;
constexpr long kMaxSeed = 0x7FFFFFFF;
constexpr long kMaxTimeoutMs = 60000;
// One billion still fits a 32-bit long, whose largest value is 2147483647.
constexpr long kMaxRounds = 1000000000L;
// In seconds: 24 hours.
constexpr double kMaxIntervalS = 86400;

// "a, b or c".
std::string or_list(const std::vector<std::string>& items) {
  // The last item is the one with i + 1 == size: three items give "a, b or c", two give "a or b",
  // one stands alone, and an empty list gives empty text.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}

// Decimal, or hexadecimal after 0x; a leading zero does not mean octal.
// long long: a data id up to 0xFFFFFFFF does not fit the board's 32-bit long.
long long parse_integer(const std::string& option, const std::string& text, long long min,
                        long long max) {
  // A bare "0x" is too short to count as hexadecimal; it is read in base 10, where strtoll stops
  // at the x and the text is refused. Naming base 10 rather than 0 makes "010" ten and not eight.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // strtoll tells of an overflow through errno and leaves errno alone on success, so an old error
  // has to be cleared or it would condemn a good number.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  // end must have reached the terminator: "12x" stops at the x. Empty text needs its own test,
  // since end then points at a terminator at once and the value is 0, which many of the ranges
  // allow.
  if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
    throw UsageError(option + ": '" + text + "' is not a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  }
  return value;
}

std::string number_text(double value) {
  // %g writes 1 and 86400 without trailing zeros. It keeps six significant digits, which is enough
  // for the limits passed here; a limit with more would appear rounded in the message.
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
  return text;
}

double parse_real(const std::string& option, const std::string& text, double min, double max) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod also reads "nan", for which every comparison is false. Written as a negated "within the
  // range", the test refuses it; value < min || value > max would let it through. "inf" fails
  // against the upper limit.
  if (text.empty() || *end != '\0' || errno != 0 || !(value >= min && value <= max)) {
    throw UsageError(option + ": '" + text + "' is not a number from " + number_text(min) + " to " +
                     number_text(max));
  }
  return value;
}

// One address; its range is checked once the line is known.
int parse_slave(const std::string& part, const std::string& text) {
  // With five digits at most, std::stoi cannot overflow: 99999 fits an int and is refused later by
  // its range. An empty part fails here too, as the end of "1-" or the start of "-3" does. The
  // message quotes the whole list, not the part.
  const bool digits = !part.empty() && part.size() <= 5 &&
                      part.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) {
    throw UsageError(std::string(kSlave) + ": '" + text +
                     "' is not a list of slave addresses and ranges (1 to " +
                     std::to_string(kMaxSlave) + ", or " + std::to_string(kTcpGatewaySlave) +
                     " over TCP), as in 1-3,7");
  }
  return std::stoi(part);
}

// "1-3,7": addresses and ranges, each address once.
std::vector<int> parse_slaves(const std::string& text) {
  std::vector<int> slaves;
  for (const std::string& part : split(text, ',')) {
    // Split at the first dash, so "1-2-3" leaves "2-3" as the last address, which parse_slave
    // refuses for its dash. Without a dash both ends are the same address and the loop below runs
    // once.
    const auto dash = part.find('-');
    const int first = parse_slave(part.substr(0, dash), text);
    const int last = dash == std::string::npos ? first : parse_slave(part.substr(dash + 1), text);
    if (last < first)
      throw UsageError(std::string(kSlave) + ": the range " + part + " runs backwards");
    for (int slave = first; slave <= last; ++slave) {
      // Ranges may overlap, as in "1-3,2"; the second 2 is refused here rather than dropped. The
      // order of the list is kept: "7,1-2" gives 7, 1, 2.
      for (int known : slaves) {
        if (known == slave)
          throw UsageError(std::string(kSlave) + ": " + std::to_string(slave) + " is listed twice");
      }
      // Stored before the test that leaves the loop, so that check_slaves finds an address to
      // refuse. For "1-99999" the list ends with the first address past kTcpGatewaySlave, and the
      // search for duplicates stays short.
      slaves.push_back(slave);
      // Past the last address a line can have: the range check names it.
      if (slave > kTcpGatewaySlave) break;
    }
  }
  return slaves;
}

// "70=2300" writes one register; "40=1,2,3" writes consecutive registers.
WriteRequest parse_write(const std::string& text) {
  const std::string option = kWrite;
  const auto equals = text.find('=');
  if (equals == std::string::npos) throw UsageError(option + ": '" + text + "' is not ADDR=VALUE");
  WriteRequest write;
  write.text = text;
  // The address may be hexadecimal as well: "0x28=5" means register 40.
  write.address = static_cast<int>(parse_integer(option, text.substr(0, equals), 0, kMaxRegister));
  const std::vector<std::string> values = split(text.substr(equals + 1), ',');
  // "70=2300" has one value and leaves this false; "40=1,2,3" sets it, with address 40 and the
  // values for registers 40, 41 and 42.
  write.multiple = values.size() > 1;
  // Counted before the values are parsed, so an overlong list is refused for its length, whatever
  // its values are.
  if (values.size() > static_cast<std::size_t>(pk36::kMaxWriteRegisters)) {
    throw UsageError(option + ": at most " + std::to_string(pk36::kMaxWriteRegisters) +
                     " registers at once");
  }
  for (const std::string& value : values)
    write.values.push_back(
        static_cast<uint16_t>(parse_integer(option, value, 0, kMaxRegisterValue)));
  // The last register is address + count - 1: "65534=1,2" ends at 65535 and passes, while
  // "65535=1,2" would end at 65536 and is refused.
  if (write.address + static_cast<long>(write.values.size()) - 1 > kMaxRegister) {
    throw UsageError(option + ": '" + text + "' runs past register " +
                     std::to_string(kMaxRegister));
  }
  return write;
}

// HOST, HOST:PORT, [IPV6] or [IPV6]:PORT; a bare IPv6 address has no port.
void parse_tcp(const std::string& text, Options& options) {
  const std::string option = kTcp;
  std::string host = text;
  std::string port = kDefaultTcpPort;
  // Brackets mark an IPv6 address, whose own colons must not be taken for the port's. In
  // "[::1]:502" the bracket closes at 4, so the host is the 3 characters from 1, "::1", and the
  // port begins two past the bracket. "[::1]" alone keeps the default port.
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find(']');
    if (close == std::string::npos) throw UsageError(option + ": '" + text + "' lacks its ']'");
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') throw UsageError(option + ": '" + text + "' is not HOST[:PORT]");
      port = text.substr(close + 2);
    }
  } else if (const auto colon = text.find(':');
             colon != std::string::npos && colon == text.rfind(':')) {
    // Reached when the first colon is also the last. Text with two or more, such as "::1", is a
    // bare IPv6 address: it stays whole as the host and keeps the default port.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Catches empty text, "[]" and ":502" alike, whichever branch cut the host out.
  if (host.empty()) throw UsageError(option + ": no host in '" + text + "'");
  // Called for its check alone, since the port is kept as text. "meter:" leaves an empty port,
  // which is refused here instead of falling back to the default.
  parse_integer(option + " port", port, 1, 65535);
  options.line = LineKind::kTcp;
  options.tcp_host = host;
  options.tcp_port = port;
}

// Used three times: to accept a rate, to list the rates in parse_baud's message and to list them
// in the help. Every rate in kSearchedRates must be here too, because --baud all goes through
// parse_baud like a typed list.
constexpr int kStandardRates[] = {300,   600,   1200,  2400,   4800,  9600,
                                  19200, 38400, 57600, 115200, 230400};

int parse_baud(const std::string& text) {
  std::vector<std::string> rates;
  for (int rate : kStandardRates) {
    // Compared as text, so "09600" or "+9600" is no match. The names collected on the way are for
    // the message: when the loop ends without a match, the list is complete.
    if (text == std::to_string(rate)) return rate;
    rates.push_back(std::to_string(rate));
  }
  throw UsageError(std::string(kBaud) + ": '" + text + "' is not a standard serial rate (" +
                   or_list(rates) + ")");
}

// Either case is accepted, but the letter returned is the capital, so code that reads the parity
// has one form of each to compare with.
char parse_parity(const std::string& text) {
  if (text == "N" || text == "n") return 'N';
  if (text == "E" || text == "e") return 'E';
  if (text == "O" || text == "o") return 'O';
  throw UsageError(std::string(kParity) + ": '" + text + "' is not N, E or O");
}

// The rates and parities a search over serial settings tries for "all".
constexpr char kSearchedRates[] = "1200,2400,4800,9600,19200,38400,57600,115200";
constexpr char kSearchedParities[] = "N,E,O";
constexpr char kAll[] = "all";

// "FIRST-LAST" or one address: the addresses --scan asks.
void parse_scan(const std::string& text, Options& o) {
  // A single address is a range of one: "5" gives 5 for both ends. In "1-2-3" the second part is
  // "2-3", which the test for digits refuses.
  const auto dash = text.find('-');
  const std::string first = text.substr(0, dash);
  const std::string last = dash == std::string::npos ? first : text.substr(dash + 1);
  // Tested before std::stoi, which throws exceptions of its own on empty or overlong text. main
  // catches nothing but UsageError around parse_options, so those would not end as a usage
  // message.
  const bool digits = !first.empty() && !last.empty() && first.size() <= kMaxSlaveDigits &&
                      last.size() <= kMaxSlaveDigits &&
                      (first + last).find_first_not_of("0123456789") == std::string::npos;
  const int from = digits ? std::stoi(first) : 0;
  const int to = digits ? std::stoi(last) : 0;
  // The zeros given to text that is not digits never count as addresses, since !digits already
  // refuses. "0-5" fails by its first address and "9-3" by running backwards.
  if (!digits || from < 1 || to > kMaxSlave || from > to) {
    throw UsageError(std::string(kScan) + ": '" + text +
                     "' is not a range of slave addresses FIRST-LAST from 1 to " +
                     std::to_string(kMaxSlave));
  }
  o.scan = true;
  o.scan_first = from;
  o.scan_last = to;
}

// Decides just whether the argument after --scan belongs to it. "9-3" or "5-" looks enough like a
// range to be taken, and parse_scan then refuses it by name. Text that begins with a dash is left
// to be read as an option. isdigit is undefined for a negative char, hence the cast.
bool looks_like_a_range(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789-") == std::string::npos &&
         std::isdigit(static_cast<unsigned char>(text[0]));
}

// Shared by --rs485-rts and --rts-by-hand, so the message takes the option's name from its caller.
// The words are matched exactly: "High" is refused.
RtsWhileSending parse_level(const std::string& option, const std::string& text) {
  if (text == "high") return RtsWhileSending::kHigh;
  if (text == "low") return RtsWhileSending::kLow;
  throw UsageError(option + ": '" + text + "' is not high or low");
}

// A value that names a file or a device: not empty.
std::string named(const std::string& option, const std::string& text, const char* what) {
  // "--replay=" carries a value that is present but empty. An empty replay_path or trace_path
  // means that no file was given, so letting it through would quietly turn the option into
  // something else.
  if (text.empty()) throw UsageError(option + ": no " + what + " given");
  return text;
}

// An option as given: its name, and its value (none for a flag, nor for an
// optional value left out).
struct Given {
  // The row's own name, even where the command line had -h, so a setter's message names the option
  // as the table does. It points at a constant and needs no owner.
  const char* option;
  std::optional<std::string> value;
};

using Setter = void (*)(Options&, const Given&);

// Reads the value without asking whether there is one. That holds for rows with Takes::kValue,
// where parse_options has the text after '=' or next_value has returned the next argument or
// thrown. A setter of a row with an optional value must test g.value first.
long long whole(const Given& g, long long min, long long max) {
  return parse_integer(g.option, *g.value, min, max);
}

// next_value goes by this to decide whether the next argument is consumed, and heading_of to write
// the value's name plain or in brackets.
enum class Takes {
  kNothing,
  kValue,          // after '=' or as the next argument
  kOptionalFile,   // likewise, or none: no bare word follows another option
  kOptionalRange,  // likewise, or none: the next argument only when it is a range
};

// What a command line must hold with an option, as bits of its row.
enum Rule : unsigned {
  // No bits set still leaves one rule in force: check_rows refuses an option given twice unless
  // its row has kRepeatable.
  kFree = 0,
  kSimulatedLineOnly = 1u << 0,  // not with --rtu or --tcp
  kSerialLineOnly = 1u << 1,     // not with --tcp
  kRtuOnly = 1u << 2,
  // check_one_of reads these three group bits, check_mode the two kNotWith ones and check_rows the
  // rest. A row may combine them: --rs485 is bound to --rtu and is also one of the two RTS
  // switches.
  kOneLine = 1u << 3,  // one of these at most, and likewise for the next two
  kOneOutput = 1u << 4,
  kOneRtsSwitch = 1u << 5,
  kNotWithScan = 1u << 6,
  kNotWithReplay = 1u << 7,
  kRepeatable = 1u << 8,
};

// option_entries prints a title each time the section differs from that of the row before, so the
// rows of one section must stand together in kOptions; a stray one would bring its title a second
// time.
enum class Section { kLine, kFinding, kPlugin, kPolling, kOutput, kReplay, kTool };

struct OptionRow {
  const char* name;
  Takes takes;
  // Must not be nullptr in a row that takes a value, optional or not: heading_of appends it to a
  // string without a test.
  const char* value;  // the value's name in the help
  unsigned rules;     // Rule bits
  // One name at most, looked up in Seen by its text. Being bound to --rtu is a rule bit and not a
  // need, which leaves this free for an option such as --rs485.
  const char* needs;  // an option it needs, or nullptr
  Section section;
  // A lambda without captures converts to this plain pointer. Setters run in the order of the
  // command line and may throw UsageError, so one must not rely on another option having been
  // stored already; what depends on two options belongs in the checks afterwards.
  Setter set;
  // Its lines in the help, {fields} standing for figures; "": described
  // together with the next row.
  const char* help;
};

// The options in the order the help lists them, which is also the order the
// checks name them in when several are wrong.
const OptionRow kOptions[] = {
    {kSimulate, Takes::kNothing, nullptr, kOneLine | kNotWithReplay, nullptr, Section::kLine,
     [](Options& o, const Given&) { o.line = LineKind::kSimulate; },
     "a simulated PK36 on a simulated line (the default)"},
    {kSimulateFaults, Takes::kValue, "RATE", kSimulatedLineOnly | kNotWithReplay, nullptr,
     Section::kLine,
     [](Options& o, const Given& g) { o.fault_rate = parse_real(g.option, *g.value, 0, 1); },
     "lose that share (0 to 1) of the simulated replies,\n"
     "half dropped, half too late"},
    {kSeed, Takes::kValue, "N", kSimulatedLineOnly, nullptr, Section::kLine,
     [](Options& o, const Given& g) { o.seed = static_cast<unsigned>(whole(g, 0, kMaxSeed)); },
     "seed of the simulated values and faults (default 1)"},
    {kRtu, Takes::kValue, "DEVICE", kOneLine | kNotWithReplay, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       o.rtu_device = named(g.option, *g.value, "device");
       // --simulate, --rtu and --tcp each write the line kind, so the last one given would win.
       // check_one_of refuses two of them before the Options reach a caller.
       o.line = LineKind::kRtu;
     },
     "Modbus RTU on a serial device (RS-485 adapter)"},
    // A list (or "all") is a search over serial settings, with --scan.
    {kBaud, Takes::kValue, "N", kSerialLineOnly, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       for (const std::string& rate : split(*g.value == kAll ? kSearchedRates : *g.value, ','))
         o.scan_bauds.push_back(parse_baud(rate));
       // The first rate doubles as the line's own: "9600,19200" puts both into scan_bauds and 9600
       // into framing. Whether a list is allowed at all waits for check_scan, since --scan may
       // still follow on the command line.
       o.framing.baud = o.scan_bauds.front();
     },
     "{rates}"},
    {kParity, Takes::kValue, "N|E|O", kSerialLineOnly, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       // One letter is appended for each entry, so "N,E,O" becomes "NEO" and the size of
       // scan_parities is the number of parities to try.
       for (const std::string& p : split(*g.value == kAll ? kSearchedParities : *g.value, ','))
         o.scan_parities += parse_parity(p);
       o.framing.parity = o.scan_parities.front();
     },
     "serial parity (default N)"},
    {kDataBits, Takes::kValue, "8", kSerialLineOnly, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       // Modbus RTU frames carry 8 data bits; 7 is Modbus ASCII's.
       if (*g.value != "8")
         throw UsageError(std::string(g.option) + ": '" + *g.value +
                          "': Modbus RTU has 8 data bits");
       o.framing.data_bits = 8;
     },
     "serial data bits: Modbus RTU has 8"},
    {kStopBits, Takes::kValue, "1|2", kSerialLineOnly, nullptr, Section::kLine,
     [](Options& o, const Given& g) { o.framing.stop_bits = static_cast<int>(whole(g, 1, 2)); },
     "serial stop bits (default 1); --baud, --parity and\n"
     "--stop-bits also time --simulate's serial line"},
    {kRs485, Takes::kNothing, nullptr, kRtuOnly | kOneRtsSwitch, nullptr, Section::kLine,
     [](Options& o, const Given&) { o.port.rs485 = true; },
     "the port's RS-485 mode in the kernel (TIOCSRS485):\n"
     "the driver switches the transceiver with RTS"},
    {kRs485Rts, Takes::kValue, "high|low", kRtuOnly, kRs485, Section::kLine,
     [](Options& o, const Given& g) { o.port.rs485_rts = parse_level(g.option, *g.value); },
     "RTS while sending (default high; low after it)"},
    {kRs485DelayBefore, Takes::kValue, "MS", kRtuOnly, kRs485, Section::kLine,
     [](Options& o, const Given& g) {
       o.port.rs485_delay_before_ms = static_cast<int>(whole(g, 0, kMaxRs485DelayMs));
     },
     ""},
    {kRs485DelayAfter, Takes::kValue, "MS", kRtuOnly, kRs485, Section::kLine,
     [](Options& o, const Given& g) {
       o.port.rs485_delay_after_ms = static_cast<int>(whole(g, 0, kMaxRs485DelayMs));
     },
     "0 to {rs485-delay} ms between RTS and the first bit, and\n"
     "between the last bit and RTS (default 0)"},
    {kRtsByHand, Takes::kValue, "high|low", kRtuOnly | kOneRtsSwitch, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       o.port.rts_by_hand = true;
       o.port.rts_level = parse_level(g.option, *g.value);
     },
     "the tool sets RTS to that level for each request\n"
     "and back after it (adapters without RS-485 mode)"},
    {kRtsDelay, Takes::kValue, "US", kRtuOnly, kRtsByHand, Section::kLine,
     [](Options& o, const Given& g) {
       o.port.rts_delay_us = static_cast<int>(whole(g, 0, kMaxRtsDelayUs));
     },
     "wait around each switch (default one byte's time)"},
    {kLockDir, Takes::kValue, "DIR", kRtuOnly, nullptr, Section::kLine,
     [](Options& o, const Given& g) { o.port.lock_dir = named(g.option, *g.value, "folder"); },
     "where the port's lock file LCK..NAME goes (default\n"
     "/var/lock); a port another process holds is\n"
     "refused (\"device busy\")"},
    {kTcp, Takes::kValue, "HOST[:PORT]", kOneLine | kNotWithReplay, nullptr, Section::kLine,
     [](Options& o, const Given& g) { parse_tcp(*g.value, o); },
     "Modbus TCP to a meter or gateway (default port {tcp-port})"},
    {kSlave, Takes::kValue, "LIST", kFree, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       o.slaves = parse_slaves(*g.value);
       // The list alone cannot tell a typed "--slave 1" from the default of 1.
       o.slaves_given = true;
     },
     "slave address 1 to {last-slave} (over TCP also {gateway}), or\n"
     "several polled in turn: addresses and ranges, as\n"
     "in 1-3,7 (default 1)"},
    {kTimeout, Takes::kValue, "MS", kNotWithReplay, nullptr, Section::kLine,
     [](Options& o, const Given& g) {
       o.timeout_ms = static_cast<int>(whole(g, 1, kMaxTimeoutMs));
     },
     "time-out of each exchange, 1 to {max-timeout} (default: on\n"
     "a serial line {serial-timeout} ms, or the request's and the\n"
     "reply's time at the baud rate plus {turnaround} ms where\n"
     "that is longer; over TCP {tcp-timeout} ms)"},
    {kRetries, Takes::kValue, "N", kNotWithReplay, nullptr, Section::kLine,
     [](Options& o, const Given& g) { o.retries = static_cast<int>(whole(g, 0, kMaxRetries)); },
     "a read that got no usable reply goes out again, up\n"
     "to N times, before the round fails, 0 to {max-retries}\n"
     "(default {retries}); a write is never sent again (it may\n"
     "have been carried out), nor is a scan's request"},
    {kScan, Takes::kOptionalRange, "FIRST-LAST", kFree, nullptr, Section::kFinding,
     [](Options& o, const Given& g) {
       // Without a value the full range is written out as text and takes the same path as a typed
       // one, so its limits are checked in one place.
       parse_scan(g.value.value_or("1-" + std::to_string(kMaxSlave)), o);
     },
     "no polling: ask each address of the range (default\n"
     "1-{last-slave}) for register {scanned-register} and print one line each:\n"
     "answered (with the register's value), an exception\n"
     "(a device is there), silent or what came instead;\n"
     "then the counts and who answered. Exit status {exit-ok}\n"
     "when any address answered, else {exit-no-round}. The wait follows\n"
     "from the baud rate and the answers measured (over\n"
     "TCP {tcp-scan-timeout} ms until one answered; --timeout sets it).\n"
     "On a terminal: progress in place, and only the\n"
     "addresses that gave something. With --simulate,\n"
     "--slave gives the simulated meters' addresses"},
    {kEveryAddress, Takes::kNothing, nullptr, kFree, nullptr, Section::kFinding,
     [](Options& o, const Given&) { o.scan_every = true; },
     "with --scan on a terminal: a line for each address"},
    {kPlugin, Takes::kValue, "PATH", kFree, nullptr, Section::kPlugin,
     [](Options& o, const Given& g) { o.plugin_path = *g.value; },
     "the plug-in file, a bare name in the current folder\n"
     "too (default: pk36.so beside pk36-poll; on the\n"
     "board /usr/lib/kvx/pk36.so)"},
    {kSettings, Takes::kValue, "FILE", kFree, nullptr, Section::kPlugin,
     [](Options& o, const Given& g) { o.settings_path = *g.value; },
     "a JSON value handed as it is to InitSetting\n"
     "(default {}); - reads standard input; {input-limit} MiB at most"},
    {kDataId, Takes::kValue, "N", kFree, nullptr, Section::kPlugin,
     [](Options& o, const Given& g) { o.data_id = static_cast<uint32_t>(whole(g, 0, kMaxDataId)); },
     "data id of the first slave's device; each further\n"
     "slave gets the next number (default: the host's, 0)"},
    {kPluginLog, Takes::kValue, "FILE", kFree, nullptr, Section::kPlugin,
     [](Options& o, const Given& g) { o.plugin_log = *g.value; },
     "append the plug-in's own diagnostic lines to FILE\n"
     "(by default they are discarded). A new FILE of\n"
     "this or --trace is made 0600; in a folder others\n"
     "can write, a link, a FIFO, another user's file or\n"
     "one with hard links there is refused"},
    {kRounds, Takes::kValue, "N", kNotWithScan | kNotWithReplay, nullptr, Section::kPolling,
     [](Options& o, const Given& g) { o.rounds = whole(g, 1, kMaxRounds); },
     "poll N rounds, each of every slave, then exit\n"
     "(default: until stopped, none after --write)"},
    {kInterval, Takes::kValue, "SECONDS", kNotWithScan | kNotWithReplay, nullptr, Section::kPolling,
     [](Options& o, const Given& g) {
       o.interval_s = parse_real(g.option, *g.value, 0, kMaxIntervalS);
     },
     "from the start of one round to the next (default 1;\n"
     "0: as fast as the line allows). The device rebuilds\n"
     "its snapshot only when a round ends in a new\n"
     "second: below 1 s some rounds repeat the one before\n"
     "(\"same second\", \"repeated\"), and the tool warns"},
    {kWrite, Takes::kValue, "ADDR=VALUE", kNotWithScan | kNotWithReplay | kRepeatable, nullptr,
     Section::kPolling,
     [](Options& o, const Given& g) { o.writes.push_back(parse_write(*g.value)); },
     "write one register (code {write-one}) to every slave before\n"
     "any polling, and report confirmed, not confirmed,\n"
     "refused (the meter's exception) or no answer"},
    {kRead, Takes::kValue, "FN:START:COUNT[:TYPE[:ORDER]]",
     kNotWithScan | kNotWithReplay | kRepeatable, nullptr, Section::kPolling,
     [](Options& o, const Given& g) {
       // main catches UsageError alone around parse_options. Turning the reader's own exception
       // into one gives a bad --read the usual message and the usage exit status.
       try {
         o.reads.push_back(parse_read_request(*g.value));
       } catch (const BadReadRequest& e) {
         throw UsageError(std::string(g.option) + ": " + e.what());
       }
     },
     "read registers of every slave after the writes\n"
     "(no polling without --rounds): FN 3 holding or 4\n"
     "input registers; START as ADDR of --write; COUNT\n"
     "values of TYPE u16 (default), s16, u32, s32 or\n"
     "float32; ORDER of a 32-bit value's words: abcd\n"
     "(high first, the default) or cdab. One line per\n"
     "value: address, raw words in hex, the value\n"
     "(--read may be given more than once)"},
    {kJson, Takes::kNothing, nullptr, kOneOutput | kNotWithScan, nullptr, Section::kOutput,
     [](Options& o, const Given&) { o.output = OutputMode::kJson; },
     "for each completed round the exact text of code\n"
     "{snapshot-code}, one line each; with several slaves each line\n"
     "is {\"slave\":N,\"snapshot\":TEXT}. Failures go to\n"
     "standard error"},
    {kJsonRounds, Takes::kNothing, nullptr, kOneOutput | kNotWithScan, nullptr, Section::kOutput,
     [](Options& o, const Given&) { o.output = OutputMode::kJsonRounds; },
     "one JSON object per round of each slave: \"time\",\n"
     "\"slave\", \"outcome\", \"repeated\" and \"snapshot\", or\n"
     "\"reply\" (its kind) and \"error\" (\"recorded\" in a\n"
     "replay); each write one object: \"write\",\n"
     "\"outcome\", \"detail\""},
    {kCsv, Takes::kNothing, nullptr, kOneOutput | kNotWithScan, nullptr, Section::kOutput,
     [](Options& o, const Given&) { o.output = OutputMode::kCsv; },
     "a header row (time, slave, each value with its\n"
     "unit, snapshot time, repeated), then a row per\n"
     "completed round"},
    {kQuiet, Takes::kNothing, nullptr, kOneOutput | kNotWithScan, nullptr, Section::kOutput,
     [](Options& o, const Given&) { o.output = OutputMode::kQuiet; }, "print nothing per round"},
    {kRecord, Takes::kNothing, nullptr, kNotWithScan, nullptr, Section::kOutput,
     [](Options& o, const Given&) { o.record = true; },
     "add each round's {record}-byte record in hex (on\n"
     "standard error with --json)"},
    {kTrace, Takes::kOptionalFile, "FILE", kNotWithReplay, nullptr, Section::kOutput,
     [](Options& o, const Given& g) {
       o.trace = true;  // on standard error without a file
       if (g.value) o.trace_path = named(g.option, *g.value, "file");
     },
     "every exchange on standard error (or appended to\n"
     "FILE, also as --trace=FILE): time, slave,\n"
     "function, request and reply in hex, response time,\n"
     "and each register read with what it becomes"},
    {kSummary, Takes::kNothing, nullptr, kNotWithScan, nullptr, Section::kOutput,
     [](Options& o, const Given&) { o.summary = true; },
     "at the end, on standard error, what the device\n"
     "read from its settings, the counts and the meter's\n"
     "response times:\n"
     "  settings: mode M, T threshold entries\n"
     "  summary slaves=N rounds=R completed=C failed=F\n"
     "    sendsp=S history=H errors=E reconnects=L\n"
     "    interrupted=I\n"
     "  response times: min A ms, median M ms, max X ms\n"
     "    (N answers)\n"
     "  failed exchanges: K silent, ...; reads sent\n"
     "    again: R\n"
     "R slave rounds, C of them handed a record, F not;\n"
     "S records handed to SendSP, H to SaveDeviceHistory;\n"
     "E failed exchanges; L times the line was reopened;\n"
     "I rounds a stop cut short; on a real line, the\n"
     "failed exchanges by kind and the reads sent again\n"
     "(--retries)"},
    {kReplay, Takes::kValue, "FILE", kNotWithScan, nullptr, Section::kReplay,
     [](Options& o, const Given& g) { o.replay_path = named(g.option, *g.value, "file"); },
     "no polling: hand each recorded round to a device\n"
     "as the host's cache reload does and show its\n"
     "snapshot in the chosen output. FILE (- for standard\n"
     "input) holds the hex lines --record prints, or raw\n"
     "{record}-byte records back to back; one that does not\n"
     "begin with a record is refused. Each record goes to\n"
     "its own slave (--slave picks some). The device\n"
     "stamps a reloaded record with the current time, so\n"
     "the record's own time is shown beside its values"},
    {kVersion, Takes::kNothing, nullptr, kFree, nullptr, Section::kTool,
     [](Options& o, const Given&) { o.version = true; }, "the tool's version"},
    {kHelp, Takes::kNothing, nullptr, kFree, nullptr, Section::kTool,
     [](Options& o, const Given&) { o.help = true; }, "this text"},
};

// The help's entries that are no option of their own: the output without
// one, and the forms of a value that change what an option does.
struct OtherEntry {
  // Read for the entries without an option to follow; for the others the place of that option
  // decides where they appear.
  Section section;
  // The option named must have help text of its own: option_entries passes over a row with ""
  // before it looks for followers, and the entry would be missing from the help.
  const char* follows;  // the option it comes after; nullptr: the section's first
  const char* heading;
  const char* help;
};

const OtherEntry kOtherEntries[] = {
    {Section::kFinding, kEveryAddress, "--baud LIST|all, --parity LIST|all",
     "with --scan: search over serial settings, each\n"
     "rate with each parity (all: {searched-rates}; N,E,O)"},
    {Section::kPolling, kWrite, "--write ADDR=V1,V2,...",
     "write consecutive registers from ADDR (code {write-many});\n"
     "--write may be given more than once. ADDR counts\n"
     "from 0, as on the wire: 300 is what tools counting\n"
     "from 1 call register 301, or 40301"},
    {Section::kOutput, nullptr, "(default)",
     "a table of the values with sparklines, the checks\n"
     "and a status line; on a terminal redrawn in place\n"
     "to fit it, otherwise one plain table after another.\n"
     "Keys: q quit, p pause/resume, n next slave; Ctrl-Z\n"
     "and fg give the terminal back and take it again.\n"
     "NO_COLOR turns colour off. Failed rounds also go\n"
     "to standard error unless it is the same terminal"},
};

// The row of the option named so (-h: --help's).
const OptionRow& row_of(const std::string& name) {
  // From here on -h is --help: the row returned carries the long name, and the argument is counted
  // under that name.
  const std::string wanted = name == kHelpShort ? kHelp : name;
  for (const OptionRow& row : kOptions) {
    if (wanted == row.name) return row;
  }
  // A word without a leading dash is most often left over after an option that did not take it, as
  // out.json in "--json out.json", so it gets a message of its own. rfind from position 0 tests
  // the start of the text alone.
  if (name.rfind("-", 0) != 0)
    throw UsageError("'" + name + "' is not an option, nor the value of the one before");
  throw UsageError("unknown option '" + name + "'");
}

// The value of an option left without one after '=', when the next argument
// is its value: that one is then taken (i moves on).
std::optional<std::string> next_value(const OptionRow& row, int argc, char** argv, int& i) {
  // Null after the last argument; each case below tests for it before it looks at the text.
  const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
  switch (row.takes) {
    case Takes::kNothing:
      return std::nullopt;
    // Two dashes are what marks an option here, so the single dash of "--settings -" still passes
    // as a value. A value that itself begins with two dashes has to be joined with '='.
    case Takes::kValue:
      // "--rtu --rounds 1": the option's value is missing, not "--rounds".
      if (!next || std::string(next).rfind("--", 0) == 0) {
        throw UsageError(std::string(row.name) + " needs a value" +
                         (next ? std::string(" (before ") + next + ")" : ""));
      }
      break;
    case Takes::kOptionalFile:
      // One dash is enough to leave the argument alone: "--trace -h" and "--trace --quiet" trace
      // without a file, while "--trace log.txt" takes the name.
      if (!next || next[0] == '-') return std::nullopt;
      break;
    case Takes::kOptionalRange:
      // "--scan 1-10" takes the range; in "--scan --rtu DEVICE" the next argument stays an option
      // and the scan covers every address.
      if (!next || !looks_like_a_range(next)) return std::nullopt;
      break;
  }
  // i is the loop counter of parse_options, passed by reference: moving it on keeps the value from
  // being read again as an option. The cases that get here have made sure that there is a next
  // argument.
  return std::string(argv[++i]);
}

// How often each option was given, by its name.
using Seen = std::map<std::string, int>;

bool given(const Seen& seen, const char* option) { return seen.count(option) != 0; }

// A group of options of which a command line takes one.
void check_one_of(const Seen& seen, Rule group) {
  // All names of the group, whether given or not, are gathered beside the chosen ones, because the
  // message about lines lists everything there is to choose from.
  std::vector<std::string> members;
  std::vector<std::string> chosen;
  for (const OptionRow& row : kOptions) {
    if (!(row.rules & group)) continue;
    members.push_back(row.name);
    if (given(seen, row.name)) chosen.push_back(row.name);
  }
  // None at all is accepted: each group has a default or may stay unused.
  if (chosen.size() < 2) return;
  if (group == kOneLine) throw UsageError("choose one line: " + or_list(members));
  // Names the first two chosen in the table's order, not in that of the command line: "--csv
  // --json" is answered with --json and --csv.
  throw UsageError(chosen[0] + " and " + chosen[1] + " exclude each other" +
                   (group == kOneRtsSwitch ? ": RTS is the kernel's or the tool's" : ""));
}

// Each row's own relations: given once, on its line, with what it needs.
void check_rows(const Seen& seen) {
  const bool rtu = given(seen, kRtu);
  const bool tcp = given(seen, kTcp);
  for (const OptionRow& row : kOptions) {
    const auto count = seen.find(row.name);
    if (count == seen.end()) continue;
    const std::string name = row.name;
    // Without this a second --timeout would silently replace the first, and a second --baud would
    // add to the rates of the first.
    if (count->second > 1 && !(row.rules & kRepeatable)) throw UsageError(name + " is given twice");
    // Asks for the other lines rather than for --simulate, which is the default and need not be on
    // the command line.
    if ((row.rules & kSimulatedLineOnly) && (rtu || tcp))
      throw UsageError(name + " applies to " + kSimulate + " only");
    if ((row.rules & kSerialLineOnly) && tcp) {
      throw UsageError(name + " applies to a serial line (" + kRtu + ", or " + kSimulate +
                       "'s), not to " + kTcp);
    }
    // The opposite case: --rtu itself must be present, so these options are refused on the default
    // line as well as over TCP.
    if ((row.rules & kRtuOnly) && !rtu) throw UsageError(name + " applies to " + kRtu + " only");
    if (row.needs && !given(seen, row.needs)) throw UsageError(name + " needs " + row.needs);
  }
}

// The options a mode has no use for.
void check_mode(const Seen& seen, Rule not_with, const char* mode, const char* why) {
  // Stops at the first offending row in the table's order. mode and why finish the sentence, as in
  // "--rounds does not go with --replay (no line is polled)".
  for (const OptionRow& row : kOptions) {
    if ((row.rules & not_with) && given(seen, row.name))
      throw UsageError(std::string(row.name) + " does not go with " + mode + why);
  }
}

// Each data id and slave address as the line can have it.
void check_slaves(const Options& o) {
  // Needs at least one slave in the list: with none, size() - 1 would wrap round to the largest
  // std::size_t.
  const std::size_t further = o.slaves.size() - 1;
  // Subtracts from the limit instead of adding to the id, since a sum could wrap where std::size_t
  // has 32 bits. With three slaves further is 2 and the highest first id is 4294967293, which
  // gives the third slave 4294967295.
  if (o.data_id && further > 0 && *o.data_id > kMaxDataId - further) {
    throw UsageError(std::string(kDataId) + ": " + std::to_string(*o.data_id) +
                     " leaves no data id for " + std::to_string(o.slaves.size()) +
                     " slaves (each gets the next; at most " +
                     std::to_string(kMaxDataId - further) + ")");
  }
  // The line kind is final by now. While --slave was being parsed it was not, as --tcp may come
  // after it, so the gateway address could not be judged there.
  const bool tcp = o.line == LineKind::kTcp;
  for (int slave : o.slaves) {
    if ((slave < 1 || slave > kMaxSlave) && !(tcp && slave == kTcpGatewaySlave)) {
      throw UsageError(std::string(kSlave) + ": " + std::to_string(slave) +
                       " is not a slave address (1 to " + std::to_string(kMaxSlave) +
                       (tcp ? ", or " + std::to_string(kTcpGatewaySlave) : "") + ")");
    }
  }
}

// What a scan alone makes of its options.
void check_scan(const Options& o, const Seen& seen) {
  // Counts entries, not options: "--baud 9600 --parity E" has one of each and passes, while
  // "--baud all" needs --scan.
  if (!o.scan && (o.scan_bauds.size() > 1 || o.scan_parities.size() > 1)) {
    throw UsageError(std::string(kBaud) + " and " + kParity +
                     " take a list (a search over serial settings) with " + kScan);
  }
  if (given(seen, kEveryAddress) && !o.scan)
    throw UsageError(std::string(kEveryAddress) + " goes with " + kScan);
  if (!o.scan) return;
  check_mode(seen, kNotWithScan, kScan, "");
  // On the simulated line --slave says where the simulated meters sit, so it is allowed with a
  // scan. This depends on the line as well as on the option, which is why it is no rule bit of the
  // row.
  if (given(seen, kSlave) && o.line != LineKind::kSimulate) {
    throw UsageError(std::string(kSlave) + " does not go with " + kScan +
                     " on a real line (the scan asks every address of its range)");
  }
}

// Combinations that cannot mean what the person wants.
void check_combinations(const Options& o, const Seen& seen) {
  // Comes before the rows' own rules, so that --rtu and --tcp given together with --baud are
  // answered with the choice of a line and not with a complaint about --baud.
  check_one_of(seen, kOneLine);
  check_rows(seen);
  check_one_of(seen, kOneRtsSwitch);
  check_one_of(seen, kOneOutput);
  if (o.record && o.output == OutputMode::kQuiet) {
    throw UsageError(std::string(kRecord) + " does not go with " + kQuiet +
                     " (nothing is printed per round)");
  }
  check_slaves(o);
  check_scan(o, seen);
  // A path is enough to tell a replay, because an empty one was refused by its setter. A scan with
  // a replay has been refused by check_scan already, through the bit in the replay's row.
  if (!o.replay_path.empty()) check_mode(seen, kNotWithReplay, kReplay, " (no line is polled)");
}

}  // namespace

Options parse_options(int argc, char** argv) {
  Options options;
  Seen seen;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> value;
    const auto equals = name.find('=');
    // Split at the first '=', so "--write=70=2300" gives --write and the value "70=2300". Text
    // without the two dashes stays whole, and row_of can quote it as it was typed.
    if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
      // Taken before the name is cut, as the value lies behind the position where the name ends.
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionRow& row = row_of(name);
    // "--quiet=" is refused as well: the value is then present, though empty. next_value would not
    // notice, since it is asked just when no value came with '='.
    if (value && row.takes == Takes::kNothing) throw UsageError(name + " takes no value");
    if (!value) value = next_value(row, argc, argv, i);
    row.set(options, Given{row.name, value});
    // Counted by the row's name, so "-h --help" makes two of one option.
    ++seen[row.name];
  }
  // With --help or --version the combinations do not matter and are passed over. Each argument
  // must still be valid alone: "--help --rounds 0" fails in the setter.
  if (!options.help && !options.version) check_combinations(options, seen);
  return options;
}

// The names in the table's order, with -h, which has no row, added at the end.
std::vector<std::string> option_names() {
  std::vector<std::string> names;
  for (const OptionRow& row : kOptions) names.push_back(row.name);
  names.push_back(kHelpShort);
  return names;
}

namespace {

// A section's title in the help; nullptr: a blank line alone.
const char* title_of(Section section) {
  // Without a default case, a compiler that warns of unhandled enumerators points here when a
  // Section is added. The return after the switch covers a value outside the enumeration.
  switch (section) {
    case Section::kLine:
      return "Line (one of)";
    case Section::kFinding:
      return "Finding a meter";
    case Section::kPlugin:
      return "Plug-in";
    case Section::kPolling:
      return "Polling and writing";
    case Section::kOutput:
      return "Output (one of)";
    case Section::kReplay:
      return "Replay";
    case Section::kTool:
      return nullptr;
  }
  return nullptr;
}

// Gives "--rounds N", "--trace [FILE]" or "-h, --help", the brackets marking a value that may be
// left out.
std::string heading_of(const OptionRow& row) {
  std::string heading = row.name;
  if (row.name == std::string(kHelp)) heading = std::string(kHelpShort) + ", " + heading;
  if (row.takes == Takes::kValue) heading += std::string(" ") + row.value;
  if (row.takes == Takes::kOptionalFile || row.takes == Takes::kOptionalRange)
    heading += std::string(" [") + row.value + "]";
  return heading;
}

// An entry's heading and the column its help begins at.
constexpr std::size_t kHeadingWidth = 22;
// Two blanks, 22 for the heading and two more make 26, which leaves 54 of 80 columns for the text.
// The texts in the tables are broken by hand to fit this; widening the heading means breaking them
// again.
constexpr std::size_t kHelpColumn = 2 + kHeadingWidth + 2;
constexpr std::size_t kHelpWidth = 80 - kHelpColumn;

// "  HEADING  first line", further lines under the first; a heading too
// wide for its column has the lines below it.
std::string entry(const std::string& heading, const std::string& help) {
  const std::string indent(kHelpColumn, ' ');
  std::string text = "  " + heading;
  // "--quiet" has 7 characters and gets 17 blanks: 2 + 7 + 17 = 26. A heading of exactly 22 still
  // stays on the line with 2. Without the test, one longer than 24 would wrap the unsigned
  // subtraction round to a huge count.
  text += heading.size() > kHeadingWidth ? "\n" + indent
                                         : std::string(kHeadingWidth + 2 - heading.size(), ' ');
  for (char c : help) text += c == '\n' ? "\n" + indent : std::string(1, c);
  return text + "\n";
}

// Works in two ways: with follows null it gives the entries that open the section, otherwise those
// placed behind that option. The names are compared as strings, since comparing the pointers would
// compare addresses.
std::string other_entries(Section section, const char* follows) {
  std::string text;
  for (const OtherEntry& other : kOtherEntries) {
    const bool here = follows ? other.follows && std::string(other.follows) == follows
                              : !other.follows && other.section == section;
    if (here) text += entry(other.heading, other.help);
  }
  return text;
}

// Every row's entry under its section's title; a row without help of its own
// shares the next one's.
std::string option_entries() {
  std::string text;
  std::string heading;
  const OptionRow* previous = nullptr;
  for (const OptionRow& row : kOptions) {
    // The first row has no predecessor and so opens its section. For the section without a title a
    // blank line is all that sets it off.
    if (!previous || previous->section != row.section) {
      const char* title = title_of(row.section);
      text += title ? std::string("\n") + title + ":\n" : "\n";
      text += other_entries(row.section, nullptr);
    }
    // Set before a row without help is passed over, so the next row does not print the section's
    // title again.
    previous = &row;
    // Headings pile up until a row has help: the two RS-485 delays come out as
    // "--rs485-delay-before MS, --rs485-delay-after MS" above one text. The last row of the table
    // needs help of its own, or its heading would never be printed.
    heading += (heading.empty() ? "" : ", ") + heading_of(row);
    if (row.help[0] == '\0') continue;
    text += entry(heading, row.help) + other_entries(row.section, row.name);
    heading.clear();
  }
  return text;
}

// "300, 600, ..., 9600 (the default), ... or 230400", wrapped to the help's
// width and indented to its column (figures go in after the layout).
std::string rates_text() {
  std::string text;
  std::size_t line_start = 0;
  const std::size_t n = std::size(kStandardRates);
  for (std::size_t i = 0; i < n; ++i) {
    std::string word = std::to_string(kStandardRates[i]);
    // The default is read from a fresh SerialFraming, so the mark moves along when the default
    // there changes.
    if (kStandardRates[i] == simhost::SerialFraming{}.baud) word += " (the default)";
    // The last rate but one has i + 2 == n and gets " or", those before it a comma and the last
    // nothing: "115200 or 230400".
    if (i + 1 < n) word += i + 2 == n ? " or" : ",";
    const std::size_t on_line = text.size() - line_start;
    // The + 1 is the blank before the word. An empty line takes a word however long it is, so
    // there is no break in front of the first one.
    const bool wraps = on_line > 0 && on_line + 1 + word.size() > kHelpWidth;
    if (wraps) {
      text += "\n" + std::string(kHelpColumn, ' ');
      // Measured after the indent, so on_line counts what stands in the help's column, and
      // kHelpWidth is the right limit for it.
      line_start = text.size();
    } else if (i > 0) {
      text += " ";
    }
    text += word;
  }
  return text;
}

// "1200 to 115200": the first and the last of a search over all rates.
std::string searched_rates_text() {
  // Taken from the list the search itself uses, which has to be in ascending order for "to" to be
  // true.
  const std::vector<std::string> rates = split(kSearchedRates, ',');
  return rates.front() + " to " + rates.back();
}

// The figures the help names, each its constant's: "{record}" is the
// record's size.
std::string with_figures(std::string text) {
  // These go in after the text is laid out, so they change the length of a line: "{max-timeout}"
  // takes 13 characters in the table and 5 as 60000. "{rates}" brings its own line breaks.
  const std::pair<const char*, std::string> figures[] = {
      {"{values}", std::to_string(kValueCount)},
      {"{record}", std::to_string(sizeof(PK36_Data_t))},
      {"{scanned-register}", std::to_string(pk36::kMainBlock.first_register)},
      {"{last-slave}", std::to_string(kMaxSlave)},
      {"{gateway}", std::to_string(kTcpGatewaySlave)},
      {"{tcp-port}", kDefaultTcpPort},
      {"{rs485-delay}", std::to_string(kMaxRs485DelayMs)},
      {"{max-timeout}", std::to_string(kMaxTimeoutMs)},
      {"{serial-timeout}", std::to_string(simhost::kSerialResponseTimeoutMs)},
      {"{turnaround}", std::to_string(simhost::kMeterTurnaroundMs)},
      {"{tcp-timeout}", std::to_string(simhost::kTcpTimeoutMs)},
      {"{tcp-scan-timeout}", std::to_string(kTcpScanTimeoutMs)},
      {"{max-retries}", std::to_string(kMaxRetries)},
      {"{retries}", std::to_string(kDefaultRetries)},
      {"{write-one}", std::to_string(pk36::CMD_WRITE_REGISTER)},
      {"{write-many}", std::to_string(pk36::CMD_WRITE_REGISTERS)},
      {"{snapshot-code}", std::to_string(pk36::CMD_GET_SNAPSHOT)},
      {"{rates}", rates_text()},
      {"{searched-rates}", searched_rates_text()},
      {"{input-limit}", std::to_string(kMaxInputMiB)},
      {"{exit-ok}", std::to_string(kExitOk)},
      {"{exit-cannot-run}", std::to_string(kExitCannotRun)},
      {"{exit-usage}", std::to_string(kExitUsage)},
      {"{exit-not-confirmed}", std::to_string(kExitNotConfirmed)},
      {"{exit-no-answer}", std::to_string(kExitNoAnswer)},
      {"{exit-no-round}", std::to_string(kExitNoRound)},
      {"{exit-signal-base}", std::to_string(kExitSignalBase)},
      {"{exit-sigint}", std::to_string(kExitSignalBase + SIGINT)},
      {"{exit-sigterm}", std::to_string(kExitSignalBase + SIGTERM)},
      {"{exit-sighup}", std::to_string(kExitSignalBase + SIGHUP)},
  };
  for (const auto& [field, figure] : figures) {
    // The braces belong to the name, so "{retries}" does not match inside "{max-retries}". The
    // search goes on from where the figure was put, so a figure must not contain its own field, or
    // the loop would not end. Braces that match no field stay as they are, as in "(default {})".
    for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at))
      text.replace(at, std::strlen(field), figure);
  }
  return text;
}

constexpr char kAbout[] = R"(Usage: pk36-poll [OPTION]...
Loads pk36.so as the KVX host does, polls PK36 meters through it and shows
what the plug-in makes of them: the {values} values of its snapshot, with
plausibility checks of the meter's figures.
)";

// The line break right after the opening parenthesis is part of the text and sets it off from the
// options above. The statuses are fields filled in from exit_status.h, so a changed number reaches
// the help by itself.
constexpr char kRunAndExit[] = R"(
A failed exchange calls the device's on_error and abandons that round (no
record); polling goes on with the next round. A dropped TCP connection is
reopened at the next exchange. Ctrl-C, SIGTERM or SIGHUP end the run at once,
an exchange under way included (a second one ends it without the summary).

Exit status:
  {exit-ok}  done (every write confirmed, every slave completed a round)
  {exit-cannot-run}  the run could not start or go on (plug-in, settings file, serial device,
     connection, standard output closed, an output file full or refused)
  {exit-usage}  the command line is wrong
  {exit-not-confirmed}  a write was not confirmed (the meter answered with something else)
  {exit-no-answer}  a write or a --read got no answer (time-out, lost line) or the meter
     refused it (a Modbus exception)
  {exit-no-round}  a slave completed no round (or a replayed line was bad)
  {exit-sigint}, {exit-sigterm}, {exit-sighup}  stopped by Ctrl-C, SIGTERM or SIGHUP ({exit-signal-base} + the signal),
     with a line that says whether a round was cut short

)";

// Printed without with_figures: a {field} written here would appear as it stands.
constexpr char kExamples[] = R"(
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
)";

}  // namespace

void print_help(std::FILE* out) {
  // Every line within 80 columns: the tests check it.
  std::fputs(with_figures(kAbout + option_entries() + kRunAndExit).c_str(), out);
  // Writes to the same stream between the exit statuses and the examples. Failed writes are not
  // looked at in this function; print_and_check in main flushes the stream and tests it once
  // everything is out.
  print_register_map(out);
  std::fputs(kExamples, out);
}

}  // namespace pk36poll
