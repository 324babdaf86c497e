#include "pk36_poll/line/serial_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace pk36poll {

namespace {

constexpr const char* kDevPrefix = "/dev/";
constexpr const char* kOwnPrefix = "LTMP.";  // our file, before it is the lock
constexpr int kAttempts = 3;                 // a stale file removed, another process may come first
constexpr int kNameTries = 8;                // names found taken before we give up
constexpr mode_t kLockMode = 0644;           // other tools read the holder's PID
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kPidTextMax = 31;  // more than any lock file holds

std::string error_text(int err) { return std::strerror(err); }

// The name only keeps others from taking it first: O_EXCL is what makes
// the file ours, so a clock stands in where the kernel has no randomness yet.
std::string random_name() {
  unsigned char bytes[kNameBytes] = {};
  if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                                    (static_cast<unsigned long long>(getpid()) << 32);
    for (std::size_t i = 0; i < sizeof(bytes); ++i)
      bytes[i] = static_cast<unsigned char>(seed >> (8 * i));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name = kOwnPrefix;
  for (unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 0xF];
  }
  return name;
}

// Our PID line under a fresh name in the folder; the name goes with it.
// The file stays open: while it is, no other file can have its inode.
class OwnFile {
 public:
  OwnFile(int dir, const std::string& text) : dir_(dir) {
    for (int t = 0; t < kNameTries && error_ == 0; ++t) {
      std::string name = random_name();
      fd_.reset(openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kLockMode));
      if (!fd_.valid()) {
        if (errno != EEXIST) error_ = errno;
        continue;
      }
      name_ = std::move(name);
      errno = 0;
      if (write(fd_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        error_ = errno != 0 ? errno : ENOSPC;
      return;
    }
    if (error_ == 0) error_ = EEXIST;
  }
  ~OwnFile() {
    if (!name_.empty()) unlinkat(dir_, name_.c_str(), 0);
  }
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;

  int error() const { return error_; }
  const std::string& name() const { return name_; }
  UniqueFd take() { return std::move(fd_); }

 private:
  int dir_;
  std::string name_;
  UniqueFd fd_;
  int error_ = 0;
};

// What stands under the lock's name.
enum class Found { kGone, kPid, kNoPid, kNotAFile };

struct Existing {
  Found found = Found::kGone;
  pid_t pid = 0;
  UniqueFd fd;  // open on the file while it is judged
};

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Neither a link nor a FIFO is opened as it stands: a FIFO would block the
// open, a link would read whatever it points at.
Existing examine(int dir, const std::string& name) {
  Existing e;
  struct stat st {};
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    e.found = errno == ENOENT ? Found::kGone : Found::kNoPid;
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    e.found = Found::kNotAFile;
    return e;
  }
  e.fd.reset(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!e.fd.valid()) {
    e.found = errno == ENOENT ? Found::kGone : errno == ELOOP ? Found::kNotAFile : Found::kNoPid;
    return e;
  }
  if (fstat(e.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    e.found = Found::kNotAFile;
    return e;
  }
  char text[kPidTextMax + 1] = {};
  const ssize_t n = read(e.fd.get(), text, kPidTextMax);
  e.pid = n > 0 ? pid_in_lock_text(std::string(text, static_cast<std::size_t>(n))) : 0;
  e.found = e.pid > 0 ? Found::kPid : Found::kNoPid;
  return e;
}

// Signal 0 is not delivered, it only checks. EPERM means the process exists but belongs to another
// user.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

enum class Takeover { kRemoved, kChanged, kTakenByAnother, kFailed };

// Removes a dead holder's file if it is still the one under the name. Every
// run of the tool takes the file's flock first and keeps it until its own
// link is tried, so that a run which read the same dead PID cannot remove
// the lock another has just made in its place.
Takeover remove_stale(int dir, const std::string& name, const Existing& stale, int& error) {
  if (flock(stale.fd.get(), LOCK_EX | LOCK_NB) != 0) return Takeover::kTakenByAnother;
  struct stat now {
  }, held{};
  if (fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(stale.fd.get(), &held) != 0 || !same_file(now, held)) {
    return Takeover::kChanged;
  }
  if (unlinkat(dir, name.c_str(), 0) == 0) return Takeover::kRemoved;
  if (errno == ENOENT) return Takeover::kChanged;
  error = errno;
  return Takeover::kFailed;
}

// Throws DeviceBusy unless e is a dead holder's file, which may be taken over.
void refuse_unless_stale(const Existing& e, const std::string& device, const std::string& path) {
  const std::string remove = "; remove it if no program uses the port";
  switch (e.found) {
    case Found::kGone:
      return;
    case Found::kNotAFile:
      throw DeviceBusy("device busy: " + device + " is locked by " + path +
                       ", which is not a regular file" + remove);
    case Found::kNoPid:
      throw DeviceBusy("device busy: " + device + " is locked by " + path +
                       ", which names no process" + remove);
    case Found::kPid:
      break;
  }
  // A file with our own PID is left from before a restart.
  if (e.pid != getpid() && alive(e.pid)) {
    throw DeviceBusy("device busy: " + device + " is in use by process " + std::to_string(e.pid) +
                     " (lock file " + path + ")");
  }
}

// Removes a dead holder's file, or throws DeviceBusy where that cannot be.
void take_over(int dir, const std::string& name, const Existing& stale, const std::string& device,
               const std::string& path) {
  int error = 0;
  switch (remove_stale(dir, name, stale, error)) {
    case Takeover::kRemoved:
    case Takeover::kChanged:  // our link, tried next, tells who has it now
      return;
    case Takeover::kTakenByAnother:
      throw DeviceBusy("device busy: " + device +
                       ": another process is taking over the lock file " + path +
                       " of an ended one");
    case Takeover::kFailed:
      break;
  }
  throw DeviceBusy("device busy: " + device + " is locked by " + path + " of process " +
                   std::to_string(stale.pid) + ", which has ended, but the file cannot be " +
                   "removed: " + error_text(error));
}

}  // namespace

pid_t pid_in_lock_text(const std::string& text) {
  if (text.size() > kPidTextMax || text.find('\0') != std::string::npos) return 0;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || pid <= 0 || pid > INT_MAX) return 0;
  while (*end == ' ' || *end == '\n') ++end;
  return *end == '\0' ? static_cast<pid_t>(pid) : 0;
}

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
  std::unique_ptr<SerialLock> lock(new SerialLock());
  // O_PATH: a folder one may write in but not list will do.
  UniqueFd folder(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    warning = "no lock file in " + dir + " (" + error_text(errno) + ")";
    return lock;
  }
  const std::string name = lock_file_name(device);
  const std::string path = dir + "/" + name;
  // The file is written whole under a name of our own, then linked to the
  // lock's name: the lock never exists without its PID.
  char pid_line[16];
  std::snprintf(pid_line, sizeof(pid_line), "%10d\n", static_cast<int>(getpid()));
  OwnFile own(folder.get(), pid_line);
  if (own.error() != 0) {
    warning = "no lock file in " + dir + " (" + error_text(own.error()) + ")";
    return lock;
  }
  Existing stale;  // a dead holder's file, its flock held until our link is tried
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const bool linked =
        linkat(folder.get(), own.name().c_str(), folder.get(), name.c_str(), 0) == 0;
    const int link_error = errno;
    stale = Existing();
    if (linked) {
      lock->path_ = path;
      lock->name_ = name;
      lock->file_ = own.take();
      lock->dir_ = std::move(folder);
      return lock;
    }
    if (link_error != EEXIST) {
      warning = "no lock file " + path + " (" + error_text(link_error) + ")";
      return lock;
    }
    Existing found = examine(folder.get(), name);
    refuse_unless_stale(found, device, path);
    if (found.found == Found::kGone) continue;
    take_over(folder.get(), name, found, device, path);
    stale = std::move(found);
  }
  throw DeviceBusy("device busy: " + device + ": the lock file " + path + " keeps coming back");
}

SerialLock::~SerialLock() {
  if (!dir_.valid()) return;
  // Only the file we linked: one another process put there stays.
  struct stat now {
  }, ours{};
  if (fstatat(dir_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      fstat(file_.get(), &ours) == 0 && same_file(now, ours)) {
    unlinkat(dir_.get(), name_.c_str(), 0);
  }
}

}  // namespace pk36poll
