#pragma once

#include <sys/types.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pk36_poll/base/unique_fd.h"

// A serial port's lock file, as serial tools keep them: DIR/LCK..NAME holding
// the holder's PID as ten ASCII digits, right-aligned, and a line feed. NAME is
// the device's path under /dev with '/' as '_' (symbolic links followed, so
// /dev/serial/by-id/... and /dev/ttyUSB0 share one lock). A lock file whose
// process is gone is taken over. Removed when the lock ends.
//
// The folder is often one that every user may write (/var/lock, /run/lock):
// no link there is followed, nothing but a regular file is read as a lock,
// and the file is written whole under a name nobody can guess before it is
// linked to the lock's name.
namespace pk36poll {

// Another process holds the port; the message starts "device busy".
class DeviceBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SerialLock {
 public:
  // Throws DeviceBusy when another live process holds the lock. Where the
  // folder is missing or not writable, there is no lock file: warning says
  // why (the port's own exclusive mode still keeps others out).
  static std::unique_ptr<SerialLock> acquire(const std::string& device, const std::string& dir,
                                             std::string& warning);
  ~SerialLock();
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  SerialLock() = default;
  std::string path_;  // empty: no lock file
  UniqueFd dir_;      // the folder, where name_ is removed at the end
  std::string name_;
  UniqueFd file_;  // the file we linked: another's under the name stays
};

// The PID a lock file's text names, 0 when it names none.
pid_t pid_in_lock_text(const std::string& text);

// "LCK..ttyS1" for /dev/ttyS1.
std::string lock_file_name(const std::string& device);

}  // namespace pk36poll
