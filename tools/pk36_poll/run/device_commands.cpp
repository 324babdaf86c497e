/*
 * Runs the plug-in's control commands through the host: fetching the snapshot text and writing
 * registers. A write takes two steps, the command itself and then a second command that asks how
 * it ended. run_write joins that answer with what the host noted about the exchange into one
 * outcome and a detail for the user.
 */
#include "pk36_poll/run/device_commands.h"

#include <cstring>

#include "pk36/control_codes.h"
#include "pk36/register_map.h"

namespace pk36poll {

namespace {
// The command's input: the address word, then the values, in the machine's
// byte order, as the host fills it in memory.
std::vector<unsigned char> command_input(const WriteRequest& write) {
  // For register 10 and the values 5 and 6 the words are 10, 5, 6, which makes 6 bytes. The count
  // is not sent separately; it follows from the length.
  std::vector<uint16_t> words;
  words.push_back(static_cast<uint16_t>(write.address));
  words.insert(words.end(), write.values.begin(), write.values.end());
  std::vector<unsigned char> bytes(words.size() * sizeof(uint16_t));
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}
}  // namespace

std::string read_snapshot(simhost::DeviceHost& host) {
  // Starts with the size that sufficed before, so that usually one call is enough.
  std::string text(host.snapshot_size_hint, '\0');
  int written = 0;
  int result = host.control(pk36::CMD_GET_SNAPSHOT, nullptr, 0, &text[0],
                            static_cast<int>(text.size()), written);
  // On failure, a written count above the offered size is the size needed: offered 1024 and told
  // 1500, the second call offers 1500. There is one retry only; if that fails too, the result is
  // empty.
  if (result != 0 && written > static_cast<int>(text.size())) {
    // Too small: the device said how much it needs.
    text.assign(static_cast<std::size_t>(written), '\0');
    result = host.control(pk36::CMD_GET_SNAPSHOT, nullptr, 0, &text[0],
                          static_cast<int>(text.size()), written);
  }
  if (result != 0 || written < 0) return std::string();
  // Cuts the unused rest of the buffer, which would otherwise stay in the text as zero bytes.
  text.resize(static_cast<std::size_t>(written));
  // The hint only grows, so a short snapshot does not cause a retry at the next long one.
  if (text.size() > host.snapshot_size_hint) host.snapshot_size_hint = text.size();
  return text;
}

int32_t read_write_outcome(simhost::DeviceHost& host) {
  unsigned char out[sizeof(int32_t)] = {};
  int written = 0;
  host.control(pk36::CMD_WRITE_RESULT, nullptr, 0, out, sizeof(out), written);
  // An answer shorter than the 32-bit outcome cannot be decoded and counts as still pending, which
  // run_write treats as no answer.
  if (written < static_cast<int>(sizeof(out))) return pk36::WRITE_PENDING;
  int32_t outcome;
  std::memcpy(&outcome, out, sizeof(outcome));
  return outcome;
}

// A single write must carry at least one value, because the detail text reads values.at(0), which
// throws on an empty list.
WriteResult run_write(simhost::DeviceHost& host, const WriteRequest& write) {
  const std::vector<unsigned char> in = command_input(write);
  const int code = write.multiple ? pk36::CMD_WRITE_REGISTERS : pk36::CMD_WRITE_REGISTER;
  int written = 0;
  bool failed = false;
  const int accepted =
      host.control(code, in.data(), static_cast<int>(in.size()), nullptr, 0, written, &failed);
  WriteResult result;
  // Asked after the command has returned, even if it was refused, since the outcome belongs to the
  // command just run.
  switch (read_write_outcome(host)) {
    case pk36::WRITE_CONFIRMED:
      result.outcome = WriteOutcome::kConfirmed;
      break;
    case pk36::WRITE_NOT_CONFIRMED:
      // The echoed value means different things: a multiple write echoes the number of registers,
      // a single write the value itself. So the two texts compare it with values.size() and with
      // the first value.
      result.outcome = WriteOutcome::kNotConfirmed;
      // What the meter said instead, beside what was written.
      result.detail =
          write.multiple
              ? "the meter echoed " + std::to_string(host.last_echo_value()) + " registers at " +
                    std::to_string(host.last_echo_address()) + " for " +
                    std::to_string(write.values.size()) + " at " + std::to_string(write.address)
              : "the meter echoed " + std::to_string(host.last_echo_value()) + " at register " +
                    std::to_string(host.last_echo_address()) + " for " +
                    std::to_string(write.values.at(0)) + " at " + std::to_string(write.address);
      break;
    // Takes a pending outcome and any code not named above.
    default:
      result.outcome = WriteOutcome::kNoAnswer;
      // An exception code counts only if this exchange failed. With one, the meter did answer and
      // refused; without one, the host's own error text explains the silence.
      if (failed && host.last_exception() != 0) {
        result.outcome = WriteOutcome::kRefused;
        result.detail = simhost::exception_text(host.last_exception());
      } else if (failed) {
        result.detail = host.last_error();
      }
      // Comes last so that it replaces a detail set above: when the device did not take the
      // command, that is the reason to show. The outcome itself is left as it is.
      if (accepted != 0) result.detail = "the device refused the command";
      break;
  }
  return result;
}

const char* outcome_text(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::kConfirmed:
      return "confirmed";
    case WriteOutcome::kNotConfirmed:
      return "not confirmed";
    case WriteOutcome::kRefused:
      return "the meter refused";
    case WriteOutcome::kNoAnswer:
      return "no answer";
  }
  // Reached only by a value outside the enum; with no default in the switch, compilers can warn
  // when a new outcome lacks a text.
  return "?";
}

}  // namespace pk36poll
