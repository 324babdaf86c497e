// pk36-poll: a bench host that loads pk36.so as the KVX host does and drives
// it against a simulated or a real meter.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "pk36_poll/base/shown_text.h"
#include "pk36_poll/outputs/output_channel.h"
#include "pk36_poll/run/exit_status.h"
#include "pk36_poll/run/options.h"
#include "pk36_poll/run/run_session.h"

#ifndef PK36_POLL_VERSION
#define PK36_POLL_VERSION "unknown"
#endif

using namespace pk36poll;

namespace {

std::string default_plugin_path() {
#ifdef PK36_POLL_PLUGIN_DIR
  // An installed tool: the plug-in is where the host loads it from.
  return PK36_POLL_PLUGIN_DIR "/pk36.so";
#else
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) return "pk36.so";
  const std::string path(exe, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "pk36.so";
#endif
}

// dlopen looks a name without a slash up on the library path; here it is
// a file, as every other file named on the command line.
std::string plugin_file(const std::string& given) {
  if (given.empty()) return default_plugin_path();
  return given.find('/') == std::string::npos ? "./" + given : given;
}

// --help and --version go to standard output, which may be closed too.
int print_and_check(void (*print)(std::FILE*)) {
  errno = 0;
  print(stdout);
  int error = errno;
  if (std::fflush(stdout) != 0) error = errno;
  if (!std::ferror(stdout)) return kExitOk;
  if (error != EPIPE) {
    std::fprintf(stderr, "pk36-poll: cannot write to standard output: %s\n",
                 std::strerror(error != 0 ? error : EIO));
  }
  return kExitCannotRun;
}

void print_version(std::FILE* out) { std::fputs("pk36-poll " PK36_POLL_VERSION "\n", out); }

struct StandardDescriptors {
  bool in = false, out = false, err = false;  // closed when the tool started
};

// A descriptor from 0 to 2 that is closed would be the next one opened: the
// serial port or the socket would become standard output, and whatever is
// printed, the plug-in's lines too, would go onto the line. Each closed one
// is held by /dev/null, opened for reading only, so that writing to a
// closed output still fails.
StandardDescriptors hold_standard_descriptors() {
  StandardDescriptors closed;
  bool* flags[] = {&closed.in, &closed.out, &closed.err};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    *flags[fd] = true;
    // The lowest free descriptor: this one.
    if (open("/dev/null", O_RDONLY) != fd) _exit(kExitCannotRun);
  }
  return closed;
}

// --quiet prints nothing there, unless a write reports its outcome.
bool writes_to_stdout(const Options& o) {
  return o.output != OutputMode::kQuiet || !o.writes.empty() || o.scan;
}

}  // namespace

int main(int argc, char** argv) {
  const StandardDescriptors closed = hold_standard_descriptors();
  // A closed output must show as a failed write, here as in the run, and a
  // peer that closed its socket as a lost line.
  std::signal(SIGPIPE, SIG_IGN);
  // Past ulimit -f a write fails with EFBIG, which names the file, and the
  // run ends as on a full disk: summary said, lock file removed.
  std::signal(SIGXFSZ, SIG_IGN);
  Options options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "pk36-poll: %s\nTry 'pk36-poll --help'.\n",
                 shown_text(e.what()).c_str());
    return kExitUsage;
  }
  if (options.help) return print_and_check(print_help);
  if (options.version) return print_and_check(print_version);
  if (closed.out && writes_to_stdout(options)) {
    std::fprintf(stderr, "pk36-poll: cannot write to standard output: it is closed\n");
    return kExitCannotRun;
  }
  // Nowhere to say so, but the status tells.
  if (closed.err && options.trace && options.trace_path.empty()) return kExitCannotRun;
  try {
    return RunSession(options, plugin_file(options.plugin_path)).run();
  } catch (const OutputClosed& e) {
    // A reader that left (--scan | head -1) needs no message.
    if (e.error() != EPIPE) std::fprintf(stderr, "pk36-poll: %s\n", e.what());
    return kExitCannotRun;
  } catch (const std::exception& e) {
    // The message may quote a file's name or content.
    std::fprintf(stderr, "pk36-poll: %s\n", shown_text(e.what()).c_str());
    return kExitCannotRun;
  }
}
