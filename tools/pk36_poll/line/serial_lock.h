#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

// A serial port's lock file, as serial tools keep them: DIR/LCK..NAME holding
// the holder's PID as ten ASCII digits, right-aligned, and a line feed. NAME is
// the device's path under /dev with '/' as '_' (symbolic links followed, so
// /dev/serial/by-id/... and /dev/ttyUSB0 share one lock). A lock file whose
// process is gone is taken over. Removed when the lock ends.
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
  explicit SerialLock(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty: no lock file
};

// "LCK..ttyS1" for /dev/ttyS1.
std::string lock_file_name(const std::string& device);

}  // namespace pk36poll
