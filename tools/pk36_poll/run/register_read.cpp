/*
 * Turns the text of a read into a checked request, sends it to the slaves and shows the registers
 * that come back as typed values. Parsing is strict: a request from parse_read_request has a type
 * and a range that fits both one read and the register space. run_reads builds on that: it
 * exchanges the request, checks that as many registers came back as were asked for, and has
 * value_lines cut them into values and decode them. The table of types serves both halves, as
 * names are looked up in it and a request keeps a pointer into it.
 */
#include "pk36_poll/run/register_read.h"

#include <cmath>
#include <cstring>

#include "host/modbus_protocol.h"
#include "pk36/register_map.h"
#include "pk36_poll/base/printf_text.h"
#include "pk36_poll/base/split_text.h"
#include "pk36_poll/outputs/output_channel.h"

namespace pk36poll {

namespace {

constexpr long kLastRegister = 0xFFFF;

// Decimal, or hexadecimal after 0x; -1 when it is neither or above max.
long parse_number(const std::string& text, long max) {
  // A bare "0x" is too short to count as hexadecimal; it goes on as decimal and fails on its x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
  // A few digits more than any register needs, well inside the board's 32-bit long.
  if (digits.empty() || digits.size() > 7 ||
      digits.find_first_not_of(allowed) != std::string::npos) {
    return -1;
  }
  // Cannot throw: the checks above leave one to seven valid digits, at most 0xFFFFFFF, which fits
  // a 32-bit long.
  const long value = std::stol(digits, nullptr, hex ? 16 : 10);
  return value <= max ? value : -1;
}

// The pointer leads into the static table, so it stays good for as long as a request keeps it. The
// match is exact, case included.
const RegisterType* find_type(const std::string& name) {
  for (const RegisterType& type : register_types()) {
    if (name == type.name) return &type;
  }
  return nullptr;
}

// Joins the names for an error message: "u16, s16, u32, s32 or float32".
std::string type_names() {
  std::string names;
  const auto& types = register_types();
  for (std::size_t k = 0; k < types.size(); ++k) {
    names += (k == 0 ? "" : k + 1 == types.size() ? " or " : ", ") + std::string(types[k].name);
  }
  return names;
}

// 0 stands for neither function; parse_read_request turns it into an error.
int function_of(const std::string& text) {
  if (text == "3" || text == "03") return simhost::kReadHoldingRegisters;
  if (text == "4" || text == "04") return simhost::kReadInputRegisters;
  return 0;
}

}  // namespace

uint32_t join_words(uint16_t first, uint16_t second, WordOrder order) {
  const uint16_t high = order == WordOrder::kHighFirst ? first : second;
  const uint16_t low = order == WordOrder::kHighFirst ? second : first;
  // Widened before the shift: a uint16_t would be promoted to a signed int, where a high word from
  // 0x8000 up runs into the sign bit. Words 0x0001 0xe240 give 123456 with the high word first,
  // 3795845121 with the low word first.
  return (static_cast<uint32_t>(high) << 16) | low;
}

std::string u16_text(uint32_t raw) { return std::to_string(raw & 0xFFFF); }

std::string s16_text(uint32_t raw) {
  const long word = static_cast<long>(raw & 0xFFFF);
  // Two's complement by hand: 0xFFFE is 65534, less 65536 is -2.
  return std::to_string(word >= 0x8000 ? word - 0x10000 : word);
}

std::string u32_text(uint32_t raw) { return std::to_string(raw); }

std::string s32_text(uint32_t raw) {
  // long long, since a 32-bit long holds neither the upper half of the unsigned range nor
  // 0x100000000.
  const long long value = raw;
  return std::to_string(raw >= 0x80000000u ? value - 0x100000000LL : value);
}

std::string float32_text(uint32_t raw) {
  float value;
  static_assert(sizeof(value) == sizeof(raw), "IEEE 754 single precision");
  // Copies the bits rather than converting the number: 0x43660000 comes out as 230.
  std::memcpy(&value, &raw, sizeof(value));
  // Spelt out, not left to the C library ("-nan", "NaN", "inf" vary).
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Seven digits are what a single carries; the raw words show every bit.
  return printf_text("%.7g", static_cast<double>(value));
}

const std::vector<RegisterType>& register_types() {
  // Built once, at the first call, and const from then on; requests hold pointers to its elements,
  // so it must not grow or be reordered while the program runs.
  static const std::vector<RegisterType> types = {
      {"u16", 1, u16_text}, {"s16", 1, s16_text},         {"u32", 2, u32_text},
      {"s32", 2, s32_text}, {"float32", 2, float32_text},
  };
  return types;
}

// Asks for registers, not values: a count of 4 with u32 goes out as 8 registers. The type must be
// set, as registers() reads through it.
simhost::Request ReadRequest::request() const {
  return function == simhost::kReadInputRegisters
             ? simhost::Request::read_input(address, registers())
             : simhost::Request::read(address, registers());
}

ReadRequest parse_read_request(const std::string& text) {
  // The example is the device's own first read.
  const std::string form = "'" + text + "' is not FN:START:COUNT[:TYPE[:ORDER]], as in " +
                           std::to_string(simhost::kReadHoldingRegisters) + ":" +
                           std::to_string(pk36::kMainBlock.first_register) + ":" +
                           std::to_string(pk36::kMainBlock.count);
  const std::vector<std::string> fields = split(text, ':');
  if (fields.size() < 3 || fields.size() > 5) throw BadReadRequest(form);
  ReadRequest read_request;
  read_request.text = text;
  read_request.function = function_of(fields[0]);
  if (read_request.function == 0) {
    throw BadReadRequest("'" + text +
                         "': the function is 3 (holding registers) or 4 (input registers)");
  }
  const long address = parse_number(fields[1], kLastRegister);
  if (address < 0) throw BadReadRequest("'" + text + "': the start is a register from 0 to 65535");
  read_request.address = static_cast<int>(address);
  // The type is settled before the count is read, although it comes later in the text, because the
  // limit on the count depends on the words per value.
  const std::string type_name = fields.size() > 3 ? fields[3] : "u16";
  read_request.type = find_type(type_name);
  if (read_request.type == nullptr) {
    throw BadReadRequest("'" + text + "': the type '" + type_name + "' is not " + type_names());
  }
  // Rounds down, so that a value is not split at the limit: 125 registers would hold 62 values of
  // two words.
  const long most = modbus::kMaxReadRegisters / read_request.type->words;
  // The bound here only keeps the number small; the real limit is the next test, which also
  // catches the -1 of text that is no number.
  const long count = parse_number(fields[2], kLastRegister + 1);
  if (count < 1 || count > most) {
    throw BadReadRequest("'" + text + "': the count is 1 to " + std::to_string(most) +
                         " values of " + read_request.type->name + " (" +
                         std::to_string(modbus::kMaxReadRegisters) + " registers in one read)");
  }
  read_request.count = static_cast<int>(count);
  // The last register asked for must still exist: 65534:2 as u16 ends at 65535 and passes, 65535:1
  // as u32 would end at 65536 and is refused.
  if (read_request.address + read_request.registers() - 1 > kLastRegister) {
    throw BadReadRequest("'" + text + "' runs past register 65535");
  }
  // Without a fifth field the order stays at its default, the high word first.
  if (fields.size() > 4) {
    if (read_request.type->words == 1) {
      throw BadReadRequest("'" + text + "': " + read_request.type->name +
                           " is one register, with no word order");
    }
    if (fields[4] == "abcd") {
      read_request.order = WordOrder::kHighFirst;
    } else if (fields[4] == "cdab") {
      read_request.order = WordOrder::kLowFirst;
    } else {
      throw BadReadRequest("'" + text +
                           "': the word order is abcd (high word first) or cdab (low word first)");
    }
  }
  return read_request;
}

std::string read_heading(int slave, const ReadRequest& read_request) {
  const bool input = read_request.function == simhost::kReadInputRegisters;
  // Counted in registers, so a single u32 at 93 is headed "registers 93-94", while a single u16
  // gets the singular.
  const int last = read_request.address + read_request.registers() - 1;
  std::string text =
      "slave " + std::to_string(slave) + ": " + (input ? "input" : "holding") +
      (last == read_request.address
           ? " register " + std::to_string(read_request.address)
           : " registers " + std::to_string(read_request.address) + "-" + std::to_string(last)) +
      printf_text(" (function %02d) as ", read_request.function) + read_request.type->name;
  if (read_request.type->words == 2)
    text += read_request.order == WordOrder::kHighFirst ? " abcd" : " cdab";
  return text;
}

std::vector<std::string> value_lines(const ReadRequest& read_request,
                                     const std::vector<uint16_t>& registers) {
  std::vector<std::string> lines;
  const std::size_t words = static_cast<std::size_t>(read_request.type->words);
  // Steps by whole values; registers left over at the end that do not fill one give no line. The
  // condition also keeps the k + 1 below within the reply.
  for (std::size_t k = 0; k + words <= registers.size(); k += words) {
    std::string raw;
    for (std::size_t w = 0; w < words; ++w) {
      raw += printf_text(w == 0 ? "0x%04x" : " 0x%04x", static_cast<unsigned>(registers[k + w]));
    }
    // Only the value follows the word order; the raw words beside it stay as they came on the
    // wire.
    const uint32_t value =
        words == 1 ? registers[k] : join_words(registers[k], registers[k + 1], read_request.order);
    // The address is that of the value's first register, so u32 values from 93 are labelled 93,
    // 95, 97.
    lines.push_back(printf_text("%5d  ", read_request.address + static_cast<int>(k)) + raw + "  " +
                    read_request.type->text(value));
  }
  return lines;
}

bool run_reads(simhost::Transport& line, const std::vector<int>& slaves,
               const std::vector<ReadRequest>& reads, std::FILE* out, std::FILE* err,
               const volatile std::sig_atomic_t* stop) {
  bool all_answered = true;
  for (const ReadRequest& read_request : reads) {
    for (int slave : slaves) {
      // Looked at before each exchange, so a stop sends nothing more. The result is then false
      // even if every read so far was answered.
      if (*stop != 0) return false;
      const simhost::Reply reply = line.exchange(slave, read_request.request());
      const std::string what =
          "slave " + std::to_string(slave) + ": read " + read_request.text + ": ";
      // Tested before the error, so that a read cut short by a stop ends the run instead of being
      // listed as a failed read.
      if (reply.interrupted) {
        std::fprintf(err, "pk36-poll: %sstopped before the reply came\n", what.c_str());
        return false;
      }
      std::string why = reply.error;
      // value_lines would drop half a value or show too many without complaint, so a reply of the
      // wrong length counts as unanswered.
      if (reply.ok &&
          reply.registers.size() != static_cast<std::size_t>(read_request.registers())) {
        why = "a reply of " + std::to_string(reply.registers.size()) + " registers for " +
              std::to_string(read_request.registers());
      }
      if (!reply.ok || !why.empty()) {
        all_answered = false;
        // Standard error is not the output a reader may have left: no OutputClosed.
        std::fprintf(err, "pk36-poll: %s%s\n", what.c_str(), why.c_str());
        std::fflush(err);
        // One silent slave does not end the run: the remaining slaves and reads still get their
        // turn, and only the result tells of the failure.
        continue;
      }
      // Heading and values are gathered first and go out in one call.
      std::string text = read_heading(slave, read_request) + "\n";
      for (const std::string& value : value_lines(read_request, reply.registers))
        text += value + "\n";
      emit(out, text);
    }
  }
  return all_answered;
}

}  // namespace pk36poll
