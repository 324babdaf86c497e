// The command line as the tool reads it: the forms each option is taken in,
// the lines refused before anything is opened, each with the message that
// names what is wrong, and the help the options are described in.

#include "pk36_poll/run/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pk36/register_map.h"
#include "pk36_poll/line/serial_port.h"
#include "pk36_poll/run/register_read.h"
#include "pk36_poll/run/slave_address.h"

using namespace pk36poll;

namespace {

// Builds the argc and argv that a real main would receive. The argument list is taken by value
// because argv needs mutable characters that stay in place during the call; those strings die on
// return, so the Options handed back must not be read through pointers into them.
Options parse(std::vector<std::string> args) {
  // The program name goes in before a pointer is taken. Inserting later would move the strings,
  // and a short string keeps its characters inside the object, so pointers taken earlier would
  // dangle.
  args.insert(args.begin(), "pk36-poll");
  std::vector<char*> argv;
  // Taking &arg[0] is valid for an empty string too: it points at the terminating null, which is
  // how the cases with an empty --rtu or --replay value reach the parser.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  // By the convention for main, argv ends in a null pointer that argc does not count, so the call
  // below passes args.size() and not argv.size().
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data());
}

std::string shown(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += " " + a;
  return line;
}

// Used to go one past a limit: "1=0" followed by kMaxWriteRegisters copies of ",0" lists
// kMaxWriteRegisters + 1 values.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The expected messages take their figures from the program's own constants, so a changed limit
// needs no edit here. Order matters: strings in one source file are initialised from top to
// bottom, so these three must stay above the messages built from them.
const std::string kLast = std::to_string(kMaxSlave);
const std::string kPastLast = std::to_string(kMaxSlave + 1);
const std::string kGateway = std::to_string(kTcpGatewaySlave);
// Starts with the closing quote of the refused value. A case supplies the opening one: "--slave:
// 'x" + kNotSlaves gives --slave: 'x' is not a list of and so on. kNotScanned is joined the same
// way.
const std::string kNotSlaves = "' is not a list of slave addresses and ranges (1 to " + kLast +
                               ", or " + kGateway + " over TCP), as in 1-3,7";
// The bracket is left open on purpose. A case closes it with ")" or, when --tcp is given, with ",
// or ", the gateway address and ")".
const std::string kNotASlave = " is not a slave address (1 to " + kLast;
const std::string kNotScanned = "' is not a range of slave addresses FIRST-LAST from 1 to " + kLast;
const std::string kSerialOnly = " applies to a serial line (--rtu, or --simulate's), not to --tcp";
const std::string kNoLine = " does not go with --replay (no line is polled)";

// One command line that must parse, with a predicate over the resulting Options. The predicate
// gives a single yes or no, so a failure shows the label in what, not the field that differed.
struct Accepted {
  std::vector<std::string> args;
  std::function<bool(const Options&)> holds;
  const char* what;
};

TEST(Options, EachFormIsTakenAsMeant) {
  // Some cases depend on where a value ends. --trace and --scan may stand alone, so "--trace
  // --rounds 1" leaves the path empty instead of swallowing --rounds. The last data id case sits
  // on a boundary: slaves 1, 2, 3 and 7 take 4294967292 to 4294967295, the last that fits in 32
  // bits.
  const Accepted cases[] = {
      {{}, [](const Options& o) {
         // With no --slave the list already holds address 1, so the list alone cannot tell a
         // default from an explicit "--slave 1"; slaves_given carries that difference.
         return o.line == LineKind::kSimulate && o.slaves == std::vector<int>{1} &&
                !o.slaves_given && o.output == OutputMode::kTable && !o.rounds &&
                o.retries == kDefaultRetries && o.tcp_port == kDefaultTcpPort;
       }, "the defaults"},
      {{"--slave", "1-3,7"},
       [](const Options& o) { return o.slaves == std::vector<int>{1, 2, 3, 7} && o.slaves_given; },
       "addresses and ranges"},
      {{"--slave=" + kLast}, [](const Options& o) { return o.slaves.front() == kMaxSlave; },
       "the last address, after '='"},
      {{"--tcp", "host", "--slave", kGateway},
       [](const Options& o) {
         // The gateway address is accepted here because --tcp is present. The same address without
         // --tcp is among the refusals further down.
         return o.line == LineKind::kTcp && o.tcp_host == "host" && o.tcp_port == kDefaultTcpPort &&
                o.slaves.front() == kTcpGatewaySlave;
       }, "a gateway's own address over TCP"},
      {{"--tcp", "[::1]:1502"},
       [](const Options& o) { return o.tcp_host == "::1" && o.tcp_port == "1502"; },
       "an IPv6 address with a port"},
      {{"--tcp", "::1"}, [](const Options& o) { return o.tcp_host == "::1"; },
       "a bare IPv6 address"},
      {{"--rtu", "/dev/ttyS0", "--baud", "19200", "--parity", "e", "--stop-bits", "2",
        "--data-bits", "8"},
       [](const Options& o) {
         // The lower-case "e" on the command line must come out as 'E'; later comparisons of the
         // parity can then rely on one spelling.
         return o.line == LineKind::kRtu && o.rtu_device == "/dev/ttyS0" &&
                o.framing.baud == 19200 && o.framing.parity == 'E' && o.framing.stop_bits == 2;
       }, "a serial line's framing"},
      {{"--baud", "19200"}, [](const Options& o) { return o.framing.baud == 19200; },
       "the simulated line's rate"},
      {{"--rtu", "x", "--rs485", "--rs485-rts", "low", "--rs485-delay-before", "0",
        "--rs485-delay-after", std::to_string(kMaxRs485DelayMs)},
       [](const Options& o) {
         return o.port.rs485 && o.port.rs485_rts == RtsWhileSending::kLow &&
                o.port.rs485_delay_after_ms == kMaxRs485DelayMs;
       }, "the kernel's RS-485 mode with what needs it"},
      {{"--rtu", "x", "--rts-by-hand", "low", "--rts-delay", "5", "--lock-dir", "/run/lock"},
       [](const Options& o) {
         return o.port.rts_by_hand && o.port.rts_level == RtsWhileSending::kLow &&
                o.port.rts_delay_us == 5 && o.port.lock_dir == "/run/lock";
       }, "RTS by hand with what needs it"},
      {{"--rtu", "/dev/ttyS0", "--scan", "--baud", "all", "--parity", "all"},
       [](const Options& o) {
         // --scan is followed by --baud, which is an option and not a range, so the scan falls
         // back to 1 to kMaxSlave. "all" must widen to several rates and to the three parities in
         // this order.
         return o.scan && o.scan_first == 1 && o.scan_last == kMaxSlave &&
                o.scan_bauds.size() > 1 && o.scan_parities == "NEO";
       }, "a scan of every address over the searched settings"},
      {{"--rtu", "x", "--scan", "5-9", "--every-address"},
       [](const Options& o) { return o.scan_first == 5 && o.scan_last == 9 && o.scan_every; },
       "a scan's range as the next argument"},
      {{"--scan=7", "--slave", "7"},
       [](const Options& o) { return o.scan_first == 7 && o.scan_last == 7 && o.slaves_given; },
       "a scan of one simulated meter, its range after '='"},
      {{"--write", "0x46=2300", "--write", "40=1,2,3"},
       [](const Options& o) {
         // 0x46 is 4 x 16 + 6 = 70. A single value leaves multiple false, and a list of values
         // sets it. The second --write adds to the first, whereas a repeated --rounds is refused.
         return o.writes.size() == 2 && o.writes[0].address == 70 && !o.writes[0].multiple &&
                o.writes[1].values == std::vector<uint16_t>{1, 2, 3} && o.writes[1].multiple;
       }, "writes, hexadecimal too, given twice"},
      {{"--read", "4:93:2:u32:cdab", "--read", "3:0:1"},
       [](const Options& o) { return o.reads.size() == 2 && o.reads[0].function == 4; },
       "reads, given twice"},
      {{"--data-id", "0xFFFFFFFF"}, [](const Options& o) { return *o.data_id == 0xFFFFFFFFu; },
       "the largest data id"},
      {{"--slave", "1-3,7", "--json-rounds", "--data-id", "4294967292"},
       [](const Options& o) { return *o.data_id == 4294967292u && o.slaves.size() == 4; },
       "the largest data id that leaves one for each slave"},
      {{"--trace", "--rounds", "1"},
       [](const Options& o) { return o.trace && o.trace_path.empty() && *o.rounds == 1; },
       "--trace to standard error"},
      {{"--trace", "t.txt"}, [](const Options& o) { return o.trace_path == "t.txt"; },
       "--trace to a file"},
      {{"--trace=t.txt"}, [](const Options& o) { return o.trace_path == "t.txt"; },
       "--trace to a file after '='"},
      {{"--record", "--csv"},
       [](const Options& o) { return o.record && o.output == OutputMode::kCsv; },
       "records beside the CSV"},
      {{"--replay", "-", "--slave", "2", "--csv"},
       [](const Options& o) { return o.replay_path == "-" && o.output == OutputMode::kCsv; },
       "a replay from standard input"},
      {{"--interval", "0"}, [](const Options& o) { return o.interval_s == 0.0; },
       "as fast as the line allows"},
      {{"--slave", "999", "--help"}, [](const Options& o) { return o.help; },
       "help, whatever else is wrong"},
      {{"-h", "--help"}, [](const Options& o) { return o.help; }, "help by both its names"},
      {{"--json", "--csv", "--version"}, [](const Options& o) { return o.version; },
       "the version, whatever else is wrong"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    // A refusal is caught inside the loop, so one wrongly refused line is reported with its
    // message and the remaining cases still run.
    try {
      EXPECT_TRUE(c.holds(parse(c.args)));
    } catch (const UsageError& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

struct Refused {
  std::vector<std::string> args;
  std::string message;  // the whole of it
};

// Parses the line and passes only if a UsageError comes out whose text equals the expected message
// exactly. A line that parses is reported as "taken". Another kind of exception is not caught here
// and fails the whole test.
void expect_refused(const Refused& c) {
  SCOPED_TRACE(shown(c.args));
  try {
    parse(c.args);
    ADD_FAILURE() << "taken";
  } catch (const UsageError& e) {
    EXPECT_EQ(e.what(), c.message);
  }
}

// Refusals that concern one argument by itself: an unknown name, a value missing or not wanted, or
// a value that cannot be read or is out of its range.
TEST(Options, WhatCannotBeReadIsRefusedByName) {
  // A value beginning with one hyphen still counts as a value, so "--slave -7" is refused for its
  // content, while "--rounds --json" is refused for having no value. Several cases sit just past a
  // limit: "65535=1,2" would need register 65536, and 0x100000000 is 4294967296, one more than 32
  // bits hold.
  const Refused cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-h=1"}, "unknown option '-h=1'"},
      {{"stray"}, "'stray' is not an option, nor the value of the one before"},
      {{"--rounds", "1", "x"}, "'x' is not an option, nor the value of the one before"},
      {{"--rounds"}, "--rounds needs a value"},
      {{"--rtu", "--rounds", "1"}, "--rtu needs a value (before --rounds)"},
      {{"--rounds", "--json"}, "--rounds needs a value (before --json)"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--version=1"}, "--version takes no value"},
      {{"--rounds", "x"}, "--rounds: 'x' is not a whole number from 1 to 1000000000"},
      {{"--rounds", "0"}, "--rounds: '0' is not a whole number from 1 to 1000000000"},
      {{"--rounds", "1e3"}, "--rounds: '1e3' is not a whole number from 1 to 1000000000"},
      {{"--rounds", "99999999999999999999"},
       "--rounds: '99999999999999999999' is not a whole number from 1 to 1000000000"},
      {{"--interval", "nan"}, "--interval: 'nan' is not a number from 0 to 86400"},
      {{"--interval", "-1"}, "--interval: '-1' is not a number from 0 to 86400"},
      {{"--timeout", "60001"}, "--timeout: '60001' is not a whole number from 1 to 60000"},
      {{"--retries", std::to_string(kMaxRetries + 1)},
       "--retries: '" + std::to_string(kMaxRetries + 1) + "' is not a whole number from 0 to " +
           std::to_string(kMaxRetries)},
      {{"--simulate-faults", "1.5"}, "--simulate-faults: '1.5' is not a number from 0 to 1"},
      {{"--stop-bits", "3"}, "--stop-bits: '3' is not a whole number from 1 to 2"},
      {{"--slave", "-7"}, "--slave: '-7" + kNotSlaves},
      {{"--slave", "99999999999"}, "--slave: '99999999999" + kNotSlaves},
      {{"--slave", "x"}, "--slave: 'x" + kNotSlaves},
      {{"--slave", "1-x"}, "--slave: '1-x" + kNotSlaves},
      {{"--slave", "1,,2"}, "--slave: '1,,2" + kNotSlaves},
      {{"--slave", "3-1"}, "--slave: the range 3-1 runs backwards"},
      {{"--slave", "1,1"}, "--slave: 1 is listed twice"},
      {{"--slave", "1-3,2"}, "--slave: 2 is listed twice"},
      {{"--scan", "0-5"}, "--scan: '0-5" + kNotScanned},
      {{"--scan=0-4"}, "--scan: '0-4" + kNotScanned},
      {{"--scan", "5-3"}, "--scan: '5-3" + kNotScanned},
      {{"--scan", "1-" + kPastLast}, "--scan: '1-" + kPastLast + kNotScanned},
      {{"--scan", "1-300"}, "--scan: '1-300" + kNotScanned},
      {{"--baud", "9601"},
       "--baud: '9601' is not a standard serial rate (300, 600, 1200, 2400, 4800, 9600, 19200, "
       "38400, 57600, 115200 or 230400)"},
      {{"--parity", "X"}, "--parity: 'X' is not N, E or O"},
      {{"--rtu", "/dev/null", "--data-bits", "7"}, "--data-bits: '7': Modbus RTU has 8 data bits"},
      {{"--rtu", "x", "--rts-by-hand", "mid"}, "--rts-by-hand: 'mid' is not high or low"},
      {{"--write", "70"}, "--write: '70' is not ADDR=VALUE"},
      {{"--write", "65535=1,2"}, "--write: '65535=1,2' runs past register 65535"},
      {{"--write", "40=70000"}, "--write: '70000' is not a whole number from 0 to 65535"},
      {{"--write", "1=0" + repeated(",0", pk36::kMaxWriteRegisters)},
       "--write: at most " + std::to_string(pk36::kMaxWriteRegisters) + " registers at once"},
      {{"--tcp", "[::1"}, "--tcp: '[::1' lacks its ']'"},
      {{"--tcp", "[::1]502"}, "--tcp: '[::1]502' is not HOST[:PORT]"},
      {{"--tcp", ":502"}, "--tcp: no host in ':502'"},
      {{"--tcp", "h:0"}, "--tcp port: '0' is not a whole number from 1 to 65535"},
      {{"--data-id", "0x100000000"},
       "--data-id: '0x100000000' is not a whole number from 0 to 4294967295"},
      {{"--trace="}, "--trace: no file given"},
      {{"--rtu", ""}, "--rtu: no device given"},
      {{"--replay", ""}, "--replay: no file given"},
      {{"--lock-dir="}, "--lock-dir: no folder given"},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// The expected reason is fetched by calling the read parser directly, so the test checks that the
// command line passes that reason on behind "--read: " without fixing its wording here.
TEST(Options, ARequestToReadIsRefusedWithItsParsersReason) {
  std::string reason;
  try {
    parse_read_request("5:0:1");
  } catch (const BadReadRequest& e) {
    reason = e.what();
  }
  // The reason stays empty if the parser accepted the request. Stopping here keeps the next step
  // from comparing against a bare prefix.
  ASSERT_FALSE(reason.empty());
  expect_refused({{"--read", "5:0:1"}, "--read: " + reason});
}

// Refusals that depend on more than one argument, or on which line is chosen. Slave addresses out
// of range belong here because the permitted set changes with --tcp: "1-300" is well formed as a
// list, and the message names the first address past the limit.
TEST(Options, WhatCannotWorkTogetherIsRefusedByName) {
  // With two slaves, a first data id of 4294967295 would leave the second needing 4294967296,
  // hence the stated maximum of 4294967294. Options such as --rs485 are refused even when given
  // alone, since the line defaults to the simulated one.
  const Refused cases[] = {
      {{"--slave", "0"}, "--slave: 0" + kNotASlave + ")"},
      {{"--slave", kPastLast}, "--slave: " + kPastLast + kNotASlave + ")"},
      {{"--slave", "1-300"}, "--slave: " + kPastLast + kNotASlave + ")"},
      {{"--slave", kGateway}, "--slave: " + kGateway + kNotASlave + ")"},  // only over TCP
      {{"--tcp", "h", "--slave", std::to_string(kTcpGatewaySlave + 1)},
       "--slave: " + std::to_string(kTcpGatewaySlave + 1) + kNotASlave + ", or " + kGateway + ")"},
      {{"--data-id", "4294967295", "--slave", "1,2"},
       "--data-id: 4294967295 leaves no data id for 2 slaves (each gets the next; at most "
       "4294967294)"},
      {{"--rounds", "1", "--rounds", "2"}, "--rounds is given twice"},
      {{"--trace", "a", "--trace", "b"}, "--trace is given twice"},
      {{"--rtu", "x", "--tcp", "h"}, "choose one line: --simulate, --rtu or --tcp"},
      {{"--simulate", "--tcp", "h"}, "choose one line: --simulate, --rtu or --tcp"},
      {{"--tcp", "h", "--baud", "9600"}, "--baud" + kSerialOnly},
      {{"--tcp", "h", "--parity", "E"}, "--parity" + kSerialOnly},
      {{"--rtu", "x", "--seed", "1"}, "--seed applies to --simulate only"},
      {{"--tcp", "h", "--simulate-faults", "0.1"}, "--simulate-faults applies to --simulate only"},
      {{"--rs485"}, "--rs485 applies to --rtu only"},
      {{"--rs485-delay-after", "1"}, "--rs485-delay-after applies to --rtu only"},
      {{"--tcp", "h", "--lock-dir", "/run/lock"}, "--lock-dir applies to --rtu only"},
      {{"--rtu", "x", "--rs485-rts", "high"}, "--rs485-rts needs --rs485"},
      {{"--rtu", "x", "--rs485-delay-before", "1"}, "--rs485-delay-before needs --rs485"},
      {{"--rtu", "x", "--rs485", "--rts-by-hand", "high"},
       "--rs485 and --rts-by-hand exclude each other: RTS is the kernel's or the tool's"},
      {{"--rtu", "x", "--rts-delay", "5"}, "--rts-delay needs --rts-by-hand"},
      {{"--json", "--csv"}, "--json and --csv exclude each other"},
      {{"--json", "--quiet"}, "--json and --quiet exclude each other"},
      {{"--csv", "--json-rounds"}, "--json-rounds and --csv exclude each other"},
      {{"--quiet", "--record"}, "--record does not go with --quiet (nothing is printed per round)"},
      {{"--baud", "9600,19200"},
       "--baud and --parity take a list (a search over serial settings) with --scan"},
      {{"--parity", "all"},
       "--baud and --parity take a list (a search over serial settings) with --scan"},
      {{"--every-address"}, "--every-address goes with --scan"},
      {{"--scan", "--write", "1=1"}, "--write does not go with --scan"},
      {{"--scan", "--json"}, "--json does not go with --scan"},
      {{"--scan", "--rounds", "2"}, "--rounds does not go with --scan"},
      {{"--scan", "--summary"}, "--summary does not go with --scan"},
      {{"--scan", "--replay", "f"}, "--replay does not go with --scan"},
      {{"--rtu", "x", "--scan", "--slave", "1"},
       "--slave does not go with --scan on a real line (the scan asks every address of its range)"},
      {{"--tcp", "h", "--scan", "--slave", "2"},
       "--slave does not go with --scan on a real line (the scan asks every address of its range)"},
      {{"--replay", "f", "--rtu", "x"}, "--rtu" + kNoLine},
      {{"--replay", "f", "--simulate"}, "--simulate" + kNoLine},
      {{"--replay", "f", "--rounds", "2"}, "--rounds" + kNoLine},
      {{"--replay", "f", "--timeout", "5"}, "--timeout" + kNoLine},
      {{"--replay", "f", "--trace"}, "--trace" + kNoLine},
  };
  for (const Refused& c : cases) expect_refused(c);
}

// Captures the help by printing it to a temporary file and reading it back, because print_help
// writes to a FILE. Returns an empty string if no such file can be made; both help tests fail on
// that.
std::string help_text() {
  std::FILE* file = std::tmpfile();
  if (!file) return "";
  print_help(file);
  // After printing, the position in the file equals the number of bytes written, so it serves as
  // the buffer size.
  std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
  // Besides going back to the start, this is the repositioning that C requires between writing to
  // a stream and reading from it.
  std::rewind(file);
  // The text is cut to what was actually read, so a short read leaves no trailing null characters.
  text.resize(std::fread(&text[0], 1, text.size(), file));
  std::fclose(file);
  return text;
}

// Blank lines are kept as empty strings, but a final newline does not produce an extra empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Terminal columns, a wide (CJK) character counted twice: every character of
// three bytes or more is, which never counts one short.
std::size_t columns(const std::string& line) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    // Bytes of the form 10xxxxxx continue a UTF-8 character whose first byte has already been
    // counted.
    if ((byte & 0xC0) == 0x80) continue;
    // A first byte of 0xE0 or more opens a character of three or four bytes. For example, C3 A9
    // counts one column and E4 B8 AD counts two.
    width += byte >= 0xE0 ? 2 : 1;
  }
  return width;
}

// (std::regex would do, but GCC 12 warns inside it under the sanitizers.)
bool name_char(char c) {
  // The casts are needed because these functions are undefined for negative values, which a plain
  // char can hold for bytes of non-ASCII text. Upper case is excluded, so a placeholder such as
  // LIST is not a name.
  return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
}

// The option name at text[at], "--" or "-" and then words joined by single
// hyphens ("--rs485-delay-before"); empty when there is none.
std::string name_at(const std::string& text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && end - at < 2 && text[end] == '-') ++end;
  // Hyphens with no name after them give nothing: "--" at the end of the text, "-- " or a rule
  // such as "----".
  if (end == at || end >= text.size() || !name_char(text[end])) return "";
  for (;;) {
    while (end < text.size() && name_char(text[end])) ++end;
    // A hyphen belongs to the name only when another name character follows, so "--json-" gives
    // "--json" and "--trace=t.txt" stops at "--trace".
    if (end + 1 < text.size() && text[end] == '-' && name_char(text[end + 1])) {
      ++end;
      continue;
    }
    return text.substr(at, end - at);
  }
}

// The options an entry's heading lists: "  -h, --help", "  --baud LIST|all, --parity LIST|all".
std::vector<std::string> listed(const std::string& line) {
  // The heading ends at the first double space after the two-space indent, where the description
  // begins; the search starts at 2 to pass over the indent itself. Without a description, find
  // returns npos and the whole line is the heading.
  const std::string heading = line.substr(0, line.find("  ", 2));
  std::vector<std::string> names;
  for (std::size_t at = 2; at < heading.size(); at = heading.find(", ", at) + 2) {
    const std::string name = name_at(heading, at);
    // A comma inside a value's placeholder can start a piece that is not an option; it gives an
    // empty name and is dropped.
    if (!name.empty()) names.push_back(name);
    // Leaves before the loop's own step runs without a comma to find: npos + 2 wraps round to 1,
    // and the scan would start over without end.
    if (heading.find(", ", at) == std::string::npos) break;
  }
  return names;
}

// Every "--name" the text mentions, not within a longer word.
std::vector<std::string> mentioned(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    // At the very start of the text there is no character before, so a space stands in for it and
    // the name is accepted.
    const char before = at == 0 ? ' ' : text[at - 1];
    // Skips hyphens that continue something else, such as "a--b" or the second pair in "----x".
    if (name_char(before) || before == '-' || before == '_' ||
        std::isupper(static_cast<unsigned char>(before)))
      continue;
    const std::string name = name_at(text, at);
    if (name.size() > 2 && name[1] == '-') names.push_back(name);
  }
  return names;
}

// A "{field}" left in the text.
bool has_field(const std::string& text) {
  for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
    std::size_t end = at + 1;
    while (end < text.size() &&
           (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-'))
      ++end;
    // Needs at least one lower-case letter or hyphen and then the closing brace. "{max-slave}"
    // counts as left over; "{}", "{A}" and an unclosed "{max" do not.
    if (end > at + 1 && end < text.size() && text[end] == '}') return true;
  }
  return false;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Checks the help against option_names() in both directions: a new option without an entry fails
// the first loop, and help text that still mentions a removed or misspelt option fails the second.
TEST(OptionsHelp, EachOptionHasAnEntryAndEveryOptionNamedIsOne) {
  const std::string help = help_text();
  const std::vector<std::string> names = option_names();
  // Stops at once on an empty help, which would give the loop over mentioned names nothing to
  // check.
  ASSERT_FALSE(help.empty());
  std::vector<std::string> entries;
  for (const std::string& line : lines_of(help)) {
    // rfind with position 0 can match only at the start, so this is a prefix test. An entry is
    // indented by exactly two spaces; description lines indented further are passed over.
    if (line.rfind("  -", 0) != 0) continue;
    for (const std::string& name : listed(line)) entries.push_back(name);
  }
  for (const std::string& name : names) EXPECT_TRUE(has(entries, name)) << name;
  for (const std::string& name : mentioned(help)) EXPECT_TRUE(has(names, name)) << name;
}

// Width is measured on the finished text, after the figures are in place, since a number can be
// longer or shorter than the field it replaces.
TEST(OptionsHelp, FitsEightyColumnsWithEveryFigureFilledIn) {
  const std::string help = help_text();
  for (const std::string& line : lines_of(help)) EXPECT_LE(columns(line), 80u) << line;
  EXPECT_FALSE(has_field(help)) << "a figure left out";
  EXPECT_NE(help.find("1 to " + kLast + " (over TCP also " + kGateway + ")"), std::string::npos);
  // The newline pins the end of the number: without it, a limit of 5 would also be found in "0 to
  // 50".
  EXPECT_NE(help.find("0 to " + std::to_string(kMaxRetries) + "\n"), std::string::npos);
}

}  // namespace
