#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/transport.h"

// --read: any registers of a meter, with function 03 or 04, shown as the
// type a person asks for, to check a meter's set-up (after a write, say)
// without the device in between. One line per value: the address, the raw
// words in hex as they came on the wire, and the value.
namespace pk36poll {

// The order of a 32-bit value's two words on the wire: abcd (the high word
// first, the Modbus convention and this meter's own) or cdab.
enum class WordOrder { kHighFirst, kLowFirst };

uint32_t join_words(uint16_t first, uint16_t second, WordOrder order);

// The decodings, each of the raw value (one word in the low 16 bits, or two
// joined): a number as text.
std::string u16_text(uint32_t raw);
std::string s16_text(uint32_t raw);
std::string u32_text(uint32_t raw);
std::string s32_text(uint32_t raw);
std::string float32_text(uint32_t raw);  // IEEE 754 single: "nan", "inf", "-inf" spelt out

struct RegisterType {
  const char* name;  // as --read takes it: "u16"
  int words;         // registers per value
  std::string (*text)(uint32_t raw);
};

// The types --read knows, u16 first (its default).
const std::vector<RegisterType>& register_types();

// "FN:START:COUNT[:TYPE[:ORDER]]", as in 3:93:4:u32:cdab.
struct ReadRequest {
  int function = simhost::kReadHoldingRegisters;  // 3 or 4
  int address = 0;                                // the first register, on the wire from 0
  int count = 1;                                  // values, not registers
  const RegisterType* type = nullptr;
  WordOrder order = WordOrder::kHighFirst;
  std::string text;  // as given

  int registers() const { return count * type->words; }
  simhost::Request request() const;
};

// A read that cannot be asked; the message says what is wrong.
class BadReadRequest : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws BadReadRequest.
ReadRequest parse_read_request(const std::string& text);

// "slave 2: holding registers 93-100 (function 03), 4 values of u32 abcd".
std::string read_heading(int slave, const ReadRequest& read_request);

// "   93  0x0001 0xe240  123456", one line per value of a complete reply.
std::vector<std::string> value_lines(const ReadRequest& read_request,
                                     const std::vector<uint16_t>& registers);

// Every read of every slave, in order: on out the heading and values of each
// answered read, on err a line for each that was not ("pk36-poll: slave 3:
// read 3:70:2: no answer within 1000 ms"). Returns true when every read was
// answered; stops early, with false, when *stop becomes non-zero (a read
// cut short says so on err).
bool run_reads(simhost::Transport& line, const std::vector<int>& slaves,
               const std::vector<ReadRequest>& reads, std::FILE* out, std::FILE* err,
               const volatile std::sig_atomic_t* stop);

}  // namespace pk36poll
