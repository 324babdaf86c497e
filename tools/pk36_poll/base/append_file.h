#pragma once

#include <stdexcept>
#include <string>

#include "pk36_poll/base/unique_fd.h"

// A file the tool appends to by name (--trace FILE, --plugin-log FILE). The
// tool often runs as root, and the name may be in a folder that others can
// write (/tmp), where the kernel's protection of links may be off. There a
// name is taken only as it stands: a symbolic link is not followed, and the
// file must be a regular one owned by the caller with no other name (a hard
// link to a file of root's is no log). A FIFO put there is refused, not
// waited on. In a folder only the caller (or root) can write, the name is
// taken as given: /dev/stderr, a link or a pipe of one's own work there.
// A new file is made 0600: the lines may tell how a site's meters are wired.
namespace pk36poll {

enum class Unsafe {
  kNone,        // a system error: error() says which
  kLink,        // a symbolic link in a folder others can write
  kNotRegular,  // a FIFO, a device or a folder there
  kOtherOwner,  // a file another user owns (and so controls)
  kOtherNames,  // a file with hard links elsewhere
};

class CannotOpenFile : public std::runtime_error {
 public:
  // what: "trace file"; error: the errno value, 0 with unsafe set
  CannotOpenFile(const std::string& what, const std::string& path, int error, Unsafe unsafe);
  int error() const { return error_; }
  Unsafe unsafe() const { return unsafe_; }

 private:
  int error_;
  Unsafe unsafe_;
};

constexpr unsigned kNewFileMode = 0600;

// Opens path to append to, made if missing; throws CannotOpenFile.
UniqueFd open_append_file(const std::string& what, const std::string& path);

}  // namespace pk36poll
