#include "pk36_poll/run/scan.h"

#include <string>

#include "pk36/register_map.h"
#include "pk36_poll/outputs/output_channel.h"

namespace pk36poll {

int scan_line(simhost::Transport& line, const ScanRange& range, std::FILE* out,
              const volatile std::sig_atomic_t* stop) {
  const int address = pk36::kMainBlock.first_register;
  int answered = 0, refused = 0, silent = 0, other = 0, asked = 0;
  for (int slave = range.first; slave <= range.last && *stop == 0; ++slave) {
    const simhost::Reply reply = line.exchange(slave, simhost::Request::read(address, 1));
    if (reply.interrupted) break;
    ++asked;
    std::string text = "slave " + std::to_string(slave) + ": ";
    if (reply.ok) {
      ++answered;
      text += "answered (register " + std::to_string(address) + " = " +
              std::to_string(reply.registers.at(0)) + ")";
    } else if (reply.exception != 0) {
      ++refused;
      text += simhost::exception_text(reply.exception) + " (a device is there)";
    } else if (reply.error.rfind("no answer", 0) == 0) {
      ++silent;
      text += "silent (" + reply.error + ")";
    } else {
      ++other;
      text += "no usable answer (" + reply.error + ")";
    }
    emit(out, text + "\n");
  }
  emit(out, "scan " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                (*stop != 0 ? " (stopped)" : "") + ": " + std::to_string(asked) + " asked, " +
                std::to_string(answered) + " answered, " + std::to_string(refused) +
                " with an exception, " + std::to_string(silent) + " silent" +
                (other > 0 ? ", " + std::to_string(other) + " unusable" : "") + "\n");
  return answered + refused;
}

}  // namespace pk36poll
