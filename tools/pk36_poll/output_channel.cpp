/*
 * Keeps the tool's output and the plug-in's apart by moving descriptors. separate_plugin_output
 * gives the tool a stream on a duplicate of standard output and points descriptor 1 at the log or
 * /dev/null. catch_plugin_lines borrows descriptor 1 for one call and puts it back, and emit and
 * flush_output turn failed writes into OutputClosed.
 */
#include "pk36_poll/output_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pk36poll {

OutputChannel separate_plugin_output(const std::string& plugin_log) {
  // Buffered text belongs to the old descriptor 1 and must leave before the switch.
  std::fflush(stdout);
  const char* target = plugin_log.empty() ? "/dev/null" : plugin_log.c_str();
  const int flags = plugin_log.empty() ? O_WRONLY : (O_WRONLY | O_CREAT | O_APPEND);
  const int sink = open(target, flags | O_CLOEXEC, 0644);
  if (sink < 0) {
    throw std::runtime_error("cannot open plug-in log " + plugin_log + ": " + std::strerror(errno));
  }
  OutputChannel channel;
  channel.terminal = isatty(STDOUT_FILENO) == 1;
  // Asking for 3 or more keeps the copy clear of the standard descriptors.
  const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0 || dup2(sink, STDOUT_FILENO) < 0) {
    throw std::runtime_error(std::string("cannot separate the plug-in's output: ") +
                             std::strerror(errno));
  }
  close(sink);
  channel.fd = own;
  channel.out = fdopen(own, "w");
  if (channel.out == nullptr) throw std::runtime_error("cannot write to standard output");
  return channel;
}

std::string catch_plugin_lines(const std::function<void()>& call) {
  std::fflush(stdout);
  std::FILE* caught = std::tmpfile();
  const int sink = dup(STDOUT_FILENO);
  if (caught == nullptr || sink < 0 || dup2(fileno(caught), STDOUT_FILENO) < 0) {
    if (caught != nullptr) std::fclose(caught);
    if (sink >= 0) close(sink);
    // The call still runs when its lines cannot be caught; the empty string is then the result.
    call();
    return std::string();
  }
  try {
    call();
  } catch (...) {
    std::fflush(stdout);
    dup2(sink, STDOUT_FILENO);
    close(sink);
    std::fclose(caught);
    throw;
  }
  std::fflush(stdout);
  dup2(sink, STDOUT_FILENO);
  close(sink);
  std::string text;
  std::rewind(caught);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), caught)) > 0;) text.append(chunk, n);
  std::fclose(caught);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return text;
}

OutputClosed::OutputClosed(int error)
    : std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(error)),
      error_(error) {}

void flush_output(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    // errno is still 0 when the stream's error flag dates from an earlier write, so EIO stands in.
    const int error = errno != 0 ? errno : EIO;
    throw OutputClosed(error);
  }
}

void emit(std::FILE* out, const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
    throw OutputClosed(errno != 0 ? errno : EIO);
  }
  flush_output(out);
}

}  // namespace pk36poll
