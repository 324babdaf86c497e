#include "pk36_poll/outputs/output_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/base/wall_clock.h"

namespace pk36poll {

namespace {
int g_log_fd = -1;  // the plug-in log, when lines are relayed to it
}  // namespace

OutputChannel separate_plugin_output(const std::string& plugin_log) {
  std::fflush(stdout);
  int sink = -1;
  if (plugin_log.empty()) {
    sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else {
    g_log_fd = open(plugin_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_log_fd < 0) {
      throw std::runtime_error("cannot open plug-in log " + plugin_log + ": " +
                               std::strerror(errno));
    }
    std::FILE* scratch = std::tmpfile();
    sink = scratch == nullptr ? -1 : dup(fileno(scratch));
    if (scratch != nullptr) std::fclose(scratch);
  }
  if (sink < 0) {
    throw std::runtime_error("cannot open plug-in log " + plugin_log + ": " + std::strerror(errno));
  }
  OutputChannel channel;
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

void relay_plugin_lines(int slave) {
  if (g_log_fd < 0) return;
  std::fflush(stdout);
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0 || info.st_size <= 0) return;
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  const ssize_t got = pread(STDOUT_FILENO, &text[0], text.size(), 0);
  if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0 || got <= 0) {
    return;
  }
  text.resize(static_cast<std::size_t>(got));
  const std::string prefix =
      clock_time_ms_text() + (slave > 0 ? " slave " + std::to_string(slave) : "") + ": ";
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The plug-in's lines carry what the settings file said (threshold
    // keys): shown safely, one log line each.
    out += prefix + shown_text(std::string_view(text).substr(start, end - start)) + "\n";
    start = end + 1;
  }
  // The log is the plug-in's diagnostics: a failed write there ends nothing.
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = write(g_log_fd, out.data() + done, out.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

std::string catch_plugin_lines(const std::function<void()>& call) {
  std::fflush(stdout);
  std::FILE* caught = std::tmpfile();
  const int sink = dup(STDOUT_FILENO);
  if (caught == nullptr || sink < 0 || dup2(fileno(caught), STDOUT_FILENO) < 0) {
    if (caught != nullptr) std::fclose(caught);
    if (sink >= 0) close(sink);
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
