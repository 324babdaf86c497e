// --read: its command-line form, the decoding of each type in both word
// orders, and what it prints for answered and failed reads.

#include "pk36_poll/run/register_read.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "pk36/register_map.h"
#include "simhost/pk36_meter/sim_line.h"

using namespace pk36poll;
using simhost::Reply;
using simhost::Request;

namespace {

// Looks the type up by the name a command line would use. An unknown name throws, so a misspelt
// type in the case table fails its test instead of decoding as something else.
const RegisterType& type_named(const std::string& name) {
  for (const RegisterType& type : register_types()) {
    if (name == type.name) return type;
  }
  throw std::invalid_argument(name);
}

// One decoding. For a one-word type only the first wire word is used and the order is not looked
// at.
struct DecodeCase {
  const char* type;
  WordOrder order;
  std::vector<uint16_t> wire;  // the words as they came
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DecodeCase. A failing case then shows as "u32 cdab 123456" and not as a dump of bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.type << (c.order == WordOrder::kHighFirst ? " abcd " : " cdab ") << c.text;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheValue) {
  const DecodeCase& c = GetParam();
  const RegisterType& type = type_named(c.type);
  // Fatal on purpose: the next line indexes the second word of a two-word type, which a case with
  // too few words does not have.
  ASSERT_EQ(static_cast<std::size_t>(type.words), c.wire.size());
  // The order matters for two words only: 0xE240, 0x0001 as cdab joins to 0x0001E240, which is
  // 123456, while the same words as abcd give 0xE2400001.
  const uint32_t raw = type.words == 1 ? c.wire[0] : join_words(c.wire[0], c.wire[1], c.order);
  EXPECT_EQ(type.text(raw), c.text);
}

constexpr WordOrder kAbcd = WordOrder::kHighFirst;
constexpr WordOrder kCdab = WordOrder::kLowFirst;

// The s16 and s32 cases are two's complement: 64436 - 65536 = -1100, and 0xFB50 low with 0xFFFF
// high is 0xFFFFFB50, or -1200. The limits on both sides of the sign bit are there to catch a
// wrong cast, and the float cases fix the text of the shortest and the special values.
INSTANTIATE_TEST_SUITE_P(
    Types, Decode,
    ::testing::Values(
        DecodeCase{"u16", kAbcd, {0}, "0"}, DecodeCase{"u16", kAbcd, {0xFFFF}, "65535"},
        // A reversed current transformer: a small negative power read unsigned.
        DecodeCase{"u16", kAbcd, {64436}, "64436"}, DecodeCase{"s16", kAbcd, {64436}, "-1100"},
        DecodeCase{"s16", kAbcd, {0x7FFF}, "32767"}, DecodeCase{"s16", kAbcd, {0x8000}, "-32768"},
        DecodeCase{"s16", kAbcd, {0xFFFF}, "-1"},
        // The same two words in each order: which word is high decides.
        DecodeCase{"u32", kAbcd, {0x0001, 0xE240}, "123456"},
        DecodeCase{"u32", kCdab, {0xE240, 0x0001}, "123456"},
        DecodeCase{"u32", kCdab, {0x0001, 0xE240}, "3795845121"},
        DecodeCase{"u32", kAbcd, {0xFFFF, 0xFFFF}, "4294967295"},
        DecodeCase{"s32", kAbcd, {0xFFFF, 0xFFFF}, "-1"},
        DecodeCase{"s32", kAbcd, {0x8000, 0x0000}, "-2147483648"},
        DecodeCase{"s32", kCdab, {0x0000, 0x8000}, "-2147483648"},
        DecodeCase{"s32", kAbcd, {0x7FFF, 0xFFFF}, "2147483647"},
        DecodeCase{"s32", kCdab, {0xFB50, 0xFFFF}, "-1200"},
        DecodeCase{"float32", kAbcd, {0x4366, 0x199A}, "230.1"},
        DecodeCase{"float32", kCdab, {0x199A, 0x4366}, "230.1"},
        DecodeCase{"float32", kAbcd, {0xBFC0, 0x0000}, "-1.5"},
        DecodeCase{"float32", kAbcd, {0x0000, 0x0000}, "0"},
        DecodeCase{"float32", kAbcd, {0x8000, 0x0000}, "-0"},
        DecodeCase{"float32", kAbcd, {0x0000, 0x0001}, "1.401298e-45"},  // the least subnormal
        DecodeCase{"float32", kAbcd, {0x7F7F, 0xFFFF}, "3.402823e+38"},
        DecodeCase{"float32", kAbcd, {0x7F80, 0x0000}, "inf"},
        DecodeCase{"float32", kAbcd, {0xFF80, 0x0000}, "-inf"},
        // Every NaN is "nan", quiet or signalling, of either sign: the raw
        // words tell them apart.
        DecodeCase{"float32", kAbcd, {0x7FC0, 0x0000}, "nan"},
        DecodeCase{"float32", kAbcd, {0xFFC0, 0x0000}, "nan"},
        DecodeCase{"float32", kAbcd, {0x7F80, 0x0001}, "nan"},
        DecodeCase{"float32", kCdab, {0xFFFF, 0xFFFF}, "nan"}));

TEST(ReadRequests, TakeTheFormsAFieldEngineerWrites) {
  // What one text must parse to. The count is in values and registers is in 16-bit words, so they
  // differ for the two-word types.
  struct Case {
    const char* text;
    int function;
    int address;
    int count;
    const char* type;
    WordOrder order;
    int registers;
  };
  // Leading zeros are decimal and 0x is taken too, so 0x46 is 70. Type and order default to u16
  // and abcd. 62 values of float32 take 124 registers, and 65411 + 125 - 1 = 65535 is the last
  // register there is.
  const Case cases[] = {
      {"3:70:23", 3, 70, 23, "u16", kAbcd, 23},
      {"03:70:23:u16", 3, 70, 23, "u16", kAbcd, 23},
      {"4:0x46:1:s16", 4, 70, 1, "s16", kAbcd, 1},
      {"04:93:4:u32", 4, 93, 4, "u32", kAbcd, 8},
      {"3:93:4:s32:cdab", 3, 93, 4, "s32", kCdab, 8},
      {"3:0:62:float32:abcd", 3, 0, 62, "float32", kAbcd, 124},
      {"3:65411:125", 3, 65411, 125, "u16", kAbcd, 125},  // ends at 65535
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ReadRequest read_request = parse_read_request(c.text);
    EXPECT_EQ(read_request.function, c.function);
    EXPECT_EQ(read_request.address, c.address);
    EXPECT_EQ(read_request.count, c.count);
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(read_request.type->name, c.type);
    EXPECT_EQ(read_request.order, c.order);
    EXPECT_EQ(read_request.registers(), c.registers);
    // The request on the wire counts registers, not values: 4 values of u32 ask for 8. The
    // function survives only as the input flag, true for 4 and false for 3.
    const Request request = read_request.request();
    EXPECT_EQ(request.input, c.function == 4);
    EXPECT_EQ(request.address, c.address);
    EXPECT_EQ(request.count, c.registers);
  }
}

TEST(ReadRequests, RefuseWhatNoMeterCanAnswerAndSayWhy) {
  // Each text maps to a part of its message. 0xFFFFFFFF would become register 65535 if cut to 16
  // bits, so it has to be refused by range. 63 values of float32 need 126 registers, one more than
  // a read takes, and one u32 at 65535 would need register 65536 for its second word.
  const std::map<std::string, std::string> cases = {
      {"3:70", "'3:70' is not FN:START:COUNT[:TYPE[:ORDER]], as in 3:" +
                   std::to_string(pk36::kMainBlock.first_register) + ":" +
                   std::to_string(pk36::kMainBlock.count)},
      {"3:70:1:u32:abcd:x", "is not FN:START:COUNT"},
      {"6:70:1", "the function is 3 (holding registers) or 4 (input registers)"},
      {"3:-1:1", "the start is a register from 0 to 65535"},
      {"3:65536:1", "the start is a register from 0 to 65535"},
      {"3:0xFFFFFFFF:1", "the start is a register from 0 to 65535"},
      {"3:70:99999999999", "the count is 1 to 125 values of u16"},
      {"3:70:0", "the count is 1 to 125 values of u16 (125 registers in one read)"},
      {"3:70:126", "the count is 1 to 125 values of u16"},
      {"3:0:63:float32", "the count is 1 to 62 values of float32"},
      {"3:65535:2", "'3:65535:2' runs past register 65535"},
      {"3:65535:1:u32", "runs past register 65535"},
      {"3:70:1:int", "the type 'int' is not u16, s16, u32, s32 or float32"},
      {"3:70:1:s16:cdab", "s16 is one register, with no word order"},
      {"3:70:1:u32:badc", "the word order is abcd (high word first) or cdab (low word first)"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      parse_read_request(text);
      // Reached only if the parser accepted the text; the failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "taken";
    } catch (const BadReadRequest& e) {
      // A piece found anywhere in the message is enough, which lets several cases leave out the
      // quoted text or the ending.
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(ReadOutput, ShowsTheRawWordsInWireOrderBesideTheValue) {
  const ReadRequest read_request = parse_read_request("4:93:2:u32:cdab");
  // Two u32 values cover four registers, 93 to 93 + 4 - 1 = 96.
  EXPECT_EQ(read_heading(2, read_request),
            "slave 2: input registers 93-96 (function 04) as u32 cdab");
  // The raw words stay as they came although cdab swaps them for the value. The second line starts
  // at 95 because each value takes two registers.
  EXPECT_EQ(
      value_lines(read_request, {0xE240, 0x0001, 0x05DC, 0x0000}),
      (std::vector<std::string>{"   93  0xe240 0x0001  123456", "   95  0x05dc 0x0000  1500"}));
  // One register gives the singular heading without a range, and a one-word type shows no word
  // order.
  const ReadRequest one = parse_read_request("3:300:1:s16");
  EXPECT_EQ(read_heading(7, one), "slave 7: holding register 300 (function 03) as s16");
  EXPECT_EQ(value_lines(one, {0xFFFE}), std::vector<std::string>{"  300  0xfffe  -2"});
}

// A line whose answers the test chooses, by slave.
class ScriptedLine : public simhost::Transport {
 public:
  // An entry answers every exchange with its slave and is not used up. A slave without an entry
  // stays silent.
  std::map<int, Reply> replies;
  // Noted before the answer is chosen, so failed exchanges count as well.
  std::vector<std::pair<int, Request>> asked;
  // When set, the exchange raises this flag itself, as a signal arriving during the exchange
  // would.
  volatile std::sig_atomic_t* stop_after_first = nullptr;

  Reply exchange(int slave, const Request& request) override {
    asked.emplace_back(slave, request);
    if (stop_after_first != nullptr) *stop_after_first = 1;
    const auto found = replies.find(slave);
    return found != replies.end() ? found->second : Reply::failure("no answer within 500 ms");
  }
  std::string name() const override { return "scripted"; }
};

// Reads the whole stream from its start. The rewind is also what C requires between writing a
// stream and reading it.
std::string contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  // An int, so that EOF stays distinct from a byte of 0xFF.
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// Temporary files stand in for stdout and stderr, so that each can be compared exactly; fclose
// removes them when the struct goes.
struct Streams {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out{std::tmpfile(), std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> err{std::tmpfile(), std::fclose};
};

TEST(RunReads, PrintsEachAnsweredReadAndNamesEachFailureOnItsOwnLine) {
  ScriptedLine line;
  line.replies[1] = Reply::registers_read({0x0901, 0xFBB4});
  line.replies[2] = Reply::refused(2);
  line.replies[4] = Reply::registers_read({0x0901});  // a reply shorter than asked
  Streams s;
  volatile std::sig_atomic_t stop = 0;
  // One failed read makes the result false, yet the run goes on to the next slave: slave 4 is
  // still asked after 2 and 3 have failed.
  EXPECT_FALSE(run_reads(line, {1, 2, 3, 4}, {parse_read_request("3:70:2:s16")}, s.out.get(),
                         s.err.get(), &stop));
  EXPECT_EQ(contents(s.out.get()),
            "slave 1: holding registers 70-71 (function 03) as s16\n"
            "   70  0x0901  2305\n"
            "   71  0xfbb4  -1100\n");
  // The short reply of slave 4 is an error as a whole: its one word is not printed on the output
  // stream.
  EXPECT_EQ(contents(s.err.get()),
            "pk36-poll: slave 2: read 3:70:2:s16: exception 2 (illegal data address)\n"
            "pk36-poll: slave 3: read 3:70:2:s16: no answer within 500 ms\n"
            "pk36-poll: slave 4: read 3:70:2:s16: a reply of 1 registers for 2\n");
  // Four exchanges for four slaves: a failed read is not tried again.
  ASSERT_EQ(line.asked.size(), 4u);
}

TEST(RunReads, AsksEachReadOfEverySlaveInOrderAndStopsWhenTold) {
  ScriptedLine line;
  // Two words suit both reads below: one u32 and two u16 each take two registers.
  line.replies[1] = line.replies[2] = Reply::registers_read({1, 2});
  Streams s;
  volatile std::sig_atomic_t stop = 0;
  // The reads are the outer loop and the slaves the inner one: input register 10 of slaves 1 and
  // 2, then holding register 20 of slaves 1 and 2.
  EXPECT_TRUE(run_reads(line, {1, 2},
                        {parse_read_request("4:10:1:u32"), parse_read_request("3:20:2")},
                        s.out.get(), s.err.get(), &stop));
  ASSERT_EQ(line.asked.size(), 4u);
  EXPECT_EQ(line.asked[0].first, 1);
  EXPECT_EQ(line.asked[1].first, 2);
  EXPECT_TRUE(line.asked[1].second.input);
  EXPECT_EQ(line.asked[2].second.address, 20);
  EXPECT_FALSE(line.asked[2].second.input);
  EXPECT_EQ(contents(s.err.get()), "");

  ScriptedLine stopped;
  stopped.replies[1] = Reply::registers_read({1});
  // The flag is still 0 here and goes up inside the first exchange, before its reply is returned.
  stopped.stop_after_first = &stop;
  // False although slave 1 answered, because slave 2 was left unasked.
  EXPECT_FALSE(
      run_reads(stopped, {1, 2}, {parse_read_request("3:20:1")}, s.out.get(), s.err.get(), &stop));
  EXPECT_EQ(stopped.asked.size(), 1u) << "no exchange after the stop";

  ScriptedLine cut;
  cut.replies[1] = Reply::cut_short();
  Streams c;
  // The part before left the flag raised. Lowered again, it shows that a cut-short reply ends the
  // run by itself.
  stop = 0;
  EXPECT_FALSE(
      run_reads(cut, {1, 2}, {parse_read_request("3:20:1")}, c.out.get(), c.err.get(), &stop));
  EXPECT_EQ(cut.asked.size(), 1u);
  EXPECT_EQ(contents(c.err.get()),
            "pk36-poll: slave 1: read 3:20:1: stopped before the reply came\n");
}

TEST(RunReads, TheSimulatedMeterAnswersHoldingRegistersAndRefusesFunction04) {
  simhost::SimulatedLine line({1}, 0.0, 1, simhost::TimeoutPolicy{std::nullopt, std::nullopt});
  Streams s;
  volatile std::sig_atomic_t stop = 0;
  // The simulated meter serves this register with function 03 and refuses the same one with
  // function 04 below, so the refusal is about the function and not the address.
  EXPECT_TRUE(
      run_reads(line, {1}, {parse_read_request("3:40:1")}, s.out.get(), s.err.get(), &stop));
  EXPECT_EQ(contents(s.out.get()),
            "slave 1: holding register 40 (function 03) as u16\n   40  0x0000  0\n");
  EXPECT_FALSE(
      run_reads(line, {1}, {parse_read_request("4:40:1")}, s.out.get(), s.err.get(), &stop));
  EXPECT_EQ(contents(s.err.get()),
            "pk36-poll: slave 1: read 4:40:1: exception 1 (illegal function)\n");
}

}  // namespace
