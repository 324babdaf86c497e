// The command line as the tool reads it: the forms each option is taken in,
// and the lines refused before anything is opened, each with a message that
// names what is wrong.

#include "pk36_poll/run/options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pk36_poll/run/slave_address.h"

using namespace pk36poll;

namespace {

Options parse(std::vector<std::string> args) {
  args.insert(args.begin(), "pk36-poll");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return parse_options(static_cast<int>(args.size()), argv.data());
}

const std::string kLast = std::to_string(kMaxSlave);
const std::string kPastLast = std::to_string(kMaxSlave + 1);
const std::string kGateway = std::to_string(kTcpGatewaySlave);

struct Accepted {
  std::vector<std::string> args;
  std::function<bool(const Options&)> holds;
  const char* what;
};

TEST(Options, EachFormIsTakenAsMeant) {
  const Accepted cases[] = {
      {{}, [](const Options& o) {
         return o.line == LineKind::kSimulate && o.slaves == std::vector<int>{1} &&
                !o.slaves_given && o.output == OutputMode::kTable && !o.rounds;
       }, "the defaults"},
      {{"--slave", "1-3,7"},
       [](const Options& o) { return o.slaves == std::vector<int>{1, 2, 3, 7} && o.slaves_given; },
       "addresses and ranges"},
      {{"--slave=" + kLast}, [](const Options& o) { return o.slaves.front() == kMaxSlave; },
       "the last address, after '='"},
      {{"--tcp", "host", "--slave", kGateway},
       [](const Options& o) {
         return o.line == LineKind::kTcp && o.tcp_host == "host" && o.tcp_port == "502" &&
                o.slaves.front() == kTcpGatewaySlave;
       }, "a gateway's own address over TCP"},
      {{"--tcp", "[::1]:1502"},
       [](const Options& o) { return o.tcp_host == "::1" && o.tcp_port == "1502"; },
       "an IPv6 address with a port"},
      {{"--tcp", "::1"}, [](const Options& o) { return o.tcp_host == "::1"; },
       "a bare IPv6 address"},
      {{"--rtu", "/dev/ttyS0", "--baud", "19200", "--parity", "e", "--stop-bits", "2"},
       [](const Options& o) {
         return o.line == LineKind::kRtu && o.rtu_device == "/dev/ttyS0" &&
                o.framing.baud == 19200 && o.framing.parity == 'E' && o.framing.stop_bits == 2;
       }, "a serial line's framing"},
      {{"--rtu", "/dev/ttyS0", "--scan", "--baud", "all", "--parity", "all"},
       [](const Options& o) {
         return o.scan && o.scan_first == 1 && o.scan_last == kMaxSlave &&
                o.scan_bauds.size() > 1 && o.scan_parities == "NEO";
       }, "a scan of every address over the searched settings"},
      {{"--rtu", "x", "--scan", "5-9"},
       [](const Options& o) { return o.scan_first == 5 && o.scan_last == 9; },
       "a scan's range as the next argument"},
      {{"--write", "0x46=2300", "--write", "40=1,2,3"},
       [](const Options& o) {
         return o.writes.size() == 2 && o.writes[0].address == 70 && !o.writes[0].multiple &&
                o.writes[1].values == std::vector<uint16_t>{1, 2, 3} && o.writes[1].multiple;
       }, "writes, hexadecimal too, given twice"},
      {{"--read", "4:93:2:u32:cdab"},
       [](const Options& o) { return o.reads.size() == 1 && o.reads[0].function == 4; },
       "a read"},
      {{"--data-id", "0xFFFFFFFF"}, [](const Options& o) { return *o.data_id == 0xFFFFFFFFu; },
       "the largest data id"},
      {{"--trace", "--rounds", "1"},
       [](const Options& o) { return o.trace && o.trace_path.empty() && *o.rounds == 1; },
       "--trace to standard error"},
      {{"--trace", "t.txt"}, [](const Options& o) { return o.trace_path == "t.txt"; },
       "--trace to a file"},
      {{"--replay", "-", "--slave", "2", "--csv"},
       [](const Options& o) { return o.replay_path == "-" && o.output == OutputMode::kCsv; },
       "a replay from standard input"},
      {{"--interval", "0"}, [](const Options& o) { return o.interval_s == 0.0; },
       "as fast as the line allows"},
      {{"--slave", "999", "--help"}, [](const Options& o) { return o.help; },
       "help, whatever else is wrong"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      EXPECT_TRUE(c.holds(parse(c.args)));
    } catch (const UsageError& e) {
      ADD_FAILURE() << "refused: " << e.what();
    }
  }
}

struct Refused {
  std::vector<std::string> args;
  std::string named;  // what the message must name
};

TEST(Options, WhatCannotBeRunIsRefusedByName) {
  const Refused cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "'stray'"},
      {{"--rounds"}, "--rounds needs a value"},
      {{"--rtu", "--rounds", "1"}, "--rtu needs a value (before --rounds)"},
      {{"--quiet=1"}, "--quiet takes no value"},
      {{"--rounds", "0"}, "--rounds"},
      {{"--rounds", "1e3"}, "--rounds"},
      {{"--rounds", "99999999999999999999"}, "--rounds"},
      {{"--interval", "nan"}, "--interval"},
      {{"--interval", "-1"}, "--interval"},
      {{"--timeout", "60001"}, "--timeout"},
      {{"--slave", "0"}, "--slave: 0 is not a slave address"},
      {{"--slave", kPastLast}, "--slave: " + std::string(kPastLast) + " is not"},
      {{"--slave", kGateway}, "--slave"},  // only over TCP
      {{"--slave", "-7"}, "--slave"},
      {{"--slave", "99999999999"}, "--slave"},
      {{"--slave", "1,,2"}, "--slave"},
      {{"--slave", "3-1"}, "runs backwards"},
      {{"--slave", "1,1"}, "listed twice"},
      {{"--scan", "0-5"}, "--scan"},
      {{"--scan", "1-" + std::string(kPastLast)}, "--scan"},
      {{"--baud", "9601"}, "--baud"},
      {{"--parity", "X"}, "--parity"},
      {{"--data-bits", "7"}, "--data-bits"},
      {{"--write", "70"}, "--write"},
      {{"--write", "65535=1,2"}, "runs past register"},
      {{"--write", "70=65536"}, "--write"},
      {{"--read", "5:0:1"}, "--read"},
      {{"--tcp", "[::1"}, "--tcp"},
      {{"--tcp", ":502"}, "--tcp"},
      {{"--tcp", "h:0"}, "--tcp port"},
      {{"--data-id", "0x100000000"}, "--data-id"},
      {{"--data-id", "0xFFFFFFFF", "--slave", "1,2"}, "--data-id"},
      {{"--trace="}, "--trace: no file given"},
      {{"--rtu", ""}, "--rtu: no device given"},
      {{"--replay", ""}, "--replay: no file given"},
      {{"--rounds", "1", "--rounds", "2"}, "--rounds is given twice"},
      {{"--rtu", "x", "--tcp", "h"}, "choose one line"},
      {{"--tcp", "h", "--baud", "9600"}, "--baud applies to a serial line"},
      {{"--rtu", "x", "--seed", "1"}, "--seed applies to --simulate only"},
      {{"--rs485"}, "--rs485 applies to --rtu only"},
      {{"--rtu", "x", "--rs485-rts", "high"}, "--rs485-rts needs --rs485"},
      {{"--rtu", "x", "--rs485", "--rts-by-hand", "high"}, "exclude each other"},
      {{"--rtu", "x", "--rts-delay", "5"}, "--rts-delay needs --rts-by-hand"},
      {{"--json", "--csv"}, "--json and --csv exclude each other"},
      {{"--quiet", "--record"}, "--record does not go with --quiet"},
      {{"--baud", "9600,19200"}, "with --scan"},
      {{"--every-address"}, "--every-address goes with --scan"},
      {{"--scan", "--write", "1=1"}, "--write does not go with --scan"},
      {{"--rtu", "x", "--scan", "--slave", "1"}, "--slave does not go with --scan"},
      {{"--replay", "f", "--rtu", "x"}, "--rtu does not go with --replay"},
      {{"--replay", "f", "--trace"}, "--trace does not go with --replay"},
  };
  for (const Refused& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    try {
      parse(c.args);
      ADD_FAILURE() << "taken";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

}  // namespace
