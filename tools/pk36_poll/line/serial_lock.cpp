/*
 * Keeps other programs off a serial port by means of a file that names the process using it.
 * acquire() writes its PID to a private file and links that to the shared name; if the name is
 * taken, it reads the holder's PID and either gives up with DeviceBusy or removes the stale file
 * and tries again. A folder that cannot take the file yields a lock with an empty path and a
 * warning, not an error.
 */
#include "pk36_poll/line/serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace pk36poll {

namespace {

constexpr const char* kDevPrefix = "/dev/";
constexpr int kAttempts = 3;  // a stale file removed, another process may come first

std::string error_text(int err) { return std::strerror(err); }

// The PID in a lock file, 0 when it holds none.
pid_t holder_of(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32] = {};
  // One byte is left unread, so the text always ends in a zero for strtol.
  const ssize_t n = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(text, &end, 10);
  // The PID must be positive, since kill() gives 0 and negative numbers a meaning of their own.
  // Text after the number, as in "12ab", also makes the result 0, which acquire() treats as busy,
  // not as stale.
  if (errno != 0 || end == text || pid <= 0 || pid > INT_MAX) return 0;
  while (*end == ' ' || *end == '\n') ++end;
  return *end == '\0' ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 is not delivered, it only checks. EPERM means the process exists but belongs to another
// user.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string lock_file_name(const std::string& device) {
  // Gives null for a device that is not there; the name is then built from the path as given.
  char* real = realpath(device.c_str(), nullptr);
  std::string name = real != nullptr ? real : device;
  std::free(real);
  if (name.rfind(kDevPrefix, 0) == 0) {
    name.erase(0, std::strlen(kDevPrefix));
  } else {
    name.erase(0, name.find_first_not_of('/'));
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // /dev/pts/3 becomes LCK..pts_3.
  return "LCK.." + name;
}

std::unique_ptr<SerialLock> SerialLock::acquire(const std::string& device, const std::string& dir,
                                                std::string& warning) {
  const std::string path = dir + "/" + lock_file_name(device);
  // The file is written whole under a name of our own, then linked to the
  // lock's name: the lock never exists without its PID.
  char pid_line[16];
  std::snprintf(pid_line, sizeof(pid_line), "%10d\n", static_cast<int>(getpid()));
  const std::string own = dir + "/LTMP." + std::to_string(getpid());
  const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    warning = "no lock file in " + dir + " (" + error_text(errno) + ")";
    return std::unique_ptr<SerialLock>(new SerialLock(""));
  }
  const ssize_t length = static_cast<ssize_t>(std::strlen(pid_line));
  const bool written = write(fd, pid_line, static_cast<std::size_t>(length)) == length;
  // Kept before close() and unlink(), which may overwrite errno.
  const int write_error = errno;
  close(fd);
  if (!written) {
    unlink(own.c_str());
    warning = "no lock file in " + dir + " (" + error_text(write_error) + ")";
    return std::unique_ptr<SerialLock>(new SerialLock(""));
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // link() fails with EEXIST when the name is taken, so of several processes trying at once just
    // one gets it. Removing the private name afterwards leaves the file under the lock's name.
    if (link(own.c_str(), path.c_str()) == 0) {
      unlink(own.c_str());
      return std::unique_ptr<SerialLock>(new SerialLock(path));
    }
    if (errno != EEXIST) {
      const int err = errno;
      unlink(own.c_str());
      warning = "no lock file " + path + " (" + error_text(err) + ")";
      return std::unique_ptr<SerialLock>(new SerialLock(""));
    }
    const pid_t holder = holder_of(path);
    if (holder == 0) {
      unlink(own.c_str());
      throw DeviceBusy("device busy: " + device + " is locked by " + path +
                       ", which names no process; remove it if no program uses the port");
    }
    if (holder != getpid() && alive(holder)) {
      unlink(own.c_str());
      throw DeviceBusy("device busy: " + device + " is in use by process " +
                       std::to_string(holder) + " (lock file " + path + ")");
    }
    // Its process is gone (or it is our own PID, left from before a restart).
    unlink(path.c_str());
  }
  unlink(own.c_str());
  throw DeviceBusy("device busy: " + device + ": the lock file " + path + " keeps coming back");
}

SerialLock::~SerialLock() {
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace pk36poll
