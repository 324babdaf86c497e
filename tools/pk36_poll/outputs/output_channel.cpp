#include "pk36_poll/outputs/output_channel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "pk36_poll/base/append_file.h"
#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/base/stop_signals.h"
#include "pk36_poll/base/wall_clock.h"

namespace pk36poll {

namespace {

int g_log_fd = -1;       // the plug-in log, when lines are relayed to it
std::string g_log_name;  // its name in messages
constexpr const char* kScratchName = "the scratch file of the plug-in's lines";

std::vector<std::pair<std::FILE*, std::string>>& output_names() {
  static std::vector<std::pair<std::FILE*, std::string>> names;
  return names;
}

std::string name_of(std::FILE* out) {
  for (const auto& named : output_names()) {
    if (named.first == out) return named.second;
  }
  return out == stderr ? "standard error" : "standard output";
}

// Where the next write lands in fd's file; -1 when it is no regular file.
off_t next_write_at(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0 && (status & O_APPEND) != 0) return st.st_size;
  return lseek(fd, 0, SEEK_CUR);
}

// A text cut short after done of its bytes: taken back out of a regular
// file that holds nothing after it (no one else appended meanwhile).
std::string cut_note(int fd, off_t start, std::size_t done, std::size_t size) {
  if (done == 0) return "";
  struct stat st {};
  if (start >= 0 && fstat(fd, &st) == 0 && st.st_size == start + static_cast<off_t>(done) &&
      ftruncate(fd, start) == 0) {
    lseek(fd, start, SEEK_SET);
    return " (the last record, cut short, was taken back out: the file ends with whole ones)";
  }
  return " (the last record is cut short after " + std::to_string(done) + " of its " +
         std::to_string(size) + " bytes)";
}

void write_whole(int fd, const std::string& text, const std::string& output) {
  const off_t start = next_write_at(fd);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error = n < 0 ? errno : EIO;
    // Only a stop cuts a write short; another signal's interruption is none.
    if (error == EINTR && !stop_signals::requested()) continue;
    throw OutputClosed(error, output, cut_note(fd, start, done, text.size()));
  }
}

// The plug-in's own writes to its scratch file failed (a full /tmp).
void check_plugin_writes() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
  const int error = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  throw OutputClosed(error, kScratchName);
}

}  // namespace

OutputChannel separate_plugin_output(const std::string& plugin_log) {
  std::fflush(stdout);
  int sink = -1;
  if (plugin_log.empty()) {
    sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
  } else {
    g_log_fd = open_append_file("plug-in log", plugin_log).release();
    g_log_name = "plug-in log " + plugin_log;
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
  std::clearerr(stdout);  // from here on, an error is the plug-in's writes failing
  channel.fd = own;
  channel.out = fdopen(own, "w");
  if (channel.out == nullptr) throw std::runtime_error("cannot write to standard output");
  return channel;
}

void relay_plugin_lines(int slave) {
  if (g_log_fd < 0) return;
  check_plugin_writes();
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
  try {
    write_whole(g_log_fd, out, g_log_name);
  } catch (const OutputClosed&) {
    // Said once: the run ends, and what the devices print as they go is lost.
    close(g_log_fd);
    g_log_fd = -1;
    throw;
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
    // Flush before descriptor 1 goes back, or buffered lines would miss the temporary file.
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
  // Descriptor 1 is restored by now, so with a log these lines wait in the scratch file for the
  // next relay.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return text;
}

OutputClosed::OutputClosed(int error, const std::string& output, const std::string& note)
    : std::runtime_error("cannot write to " + output + ": " + std::strerror(error) + note),
      error_(error) {}

void name_output(std::FILE* out, const std::string& name) {
  output_names().emplace_back(out, name);
}

int close_output(std::FILE* out) {
  auto& names = output_names();
  for (auto it = names.begin(); it != names.end();) {
    it = it->first == out ? names.erase(it) : it + 1;
  }
  return std::fclose(out);
}

void flush_output(std::FILE* out) {
  errno = 0;
  if (std::fflush(out) != 0 || std::ferror(out)) {
    const int error = errno != 0 ? errno : EIO;
    throw OutputClosed(error, name_of(out));
  }
}

void emit(std::FILE* out, const std::string& text) {
  // What stdio holds goes first; the text then goes past its buffer, so
  // that what the file took of it is known.
  flush_output(out);
  const int fd = fileno(out);
  if (fd >= 0) return write_whole(fd, text, name_of(out));
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size())
    throw OutputClosed(errno != 0 ? errno : EIO, name_of(out));
  flush_output(out);
}

}  // namespace pk36poll
