/*
 * Opens the file in two steps, the folder first and then the name relative to the folder's
 * descriptor, so that the folder judged is the one the name is opened in. When others may write
 * there, the open gets stricter flags and the opened descriptor is judged before it is returned.
 * Refusals leave as CannotOpenFile, which carries an errno value or an Unsafe kind.
 */
#include "pk36_poll/base/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pk36poll {

namespace {

std::string unsafe_text(Unsafe unsafe) {
  switch (unsafe) {
    case Unsafe::kLink:
      return "it is a symbolic link";
    case Unsafe::kNotRegular:
      return "it is not a regular file";
    case Unsafe::kOtherOwner:
      return "another user owns it";
    case Unsafe::kOtherNames:
      return "it has other names (hard links)";
    case Unsafe::kNone:
      break;
  }
  return "";
}

std::string reason(int error, Unsafe unsafe) {
  if (unsafe == Unsafe::kNone) return std::strerror(error);
  return unsafe_text(unsafe) + ", in a folder others can write: name a file in a folder of " +
         "your own";
}

// Someone besides the caller and root may add or replace names in it.
bool others_may_write(const struct stat& folder) {
  // The sticky bit makes no difference: /tmp at mode 1777 has S_IWOTH set and counts as shared.
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return folder.st_uid != geteuid() && folder.st_uid != 0;
}

// A name in a shared folder: the file must be the caller's alone.
Unsafe judge_shared(int fd) {
  struct stat st {};
  // A failed fstat is refused as not regular, so the checks below read only a filled st.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Unsafe::kNotRegular;
  if (st.st_uid != geteuid()) return Unsafe::kOtherOwner;
  if (st.st_nlink > 1) return Unsafe::kOtherNames;
  return Unsafe::kNone;
}

}  // namespace

CannotOpenFile::CannotOpenFile(const std::string& what, const std::string& path, int error,
                               Unsafe unsafe)
    : std::runtime_error("cannot open " + what + " " + path + ": " + reason(error, unsafe)),
      error_(error),
      unsafe_(unsafe) {}

UniqueFd open_append_file(const std::string& what, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "a.log" gives folder ".", "/a.log" gives "/", and "/tmp/a.log" gives "/tmp".
  const std::string folder_name = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path that ends in a slash leaves no name, and neither does an empty path.
  if (name.empty()) throw CannotOpenFile(what, path, EISDIR, Unsafe::kNone);
  // O_PATH: a folder one may write in but not list will do.
  const UniqueFd folder(open(folder_name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folder_st {};
  if (!folder.valid() || fstat(folder.get(), &folder_st) != 0)
    throw CannotOpenFile(what, path, errno, Unsafe::kNone);
  const bool shared = others_may_write(folder_st);
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC;
  if (shared) flags |= O_NOFOLLOW | O_NONBLOCK;  // a FIFO's open would wait for a reader
  UniqueFd fd(openat(folder.get(), name.c_str(), flags, kNewFileMode));
  if (!fd.valid()) {
    // Copied before the exception's strings are built, which may change errno.
    const int error = errno;
    if (shared && error == ELOOP) throw CannotOpenFile(what, path, 0, Unsafe::kLink);
    // A FIFO without a reader fails here with ENXIO; one that has a reader opens and is refused by
    // judge_shared.
    if (shared && error == ENXIO) throw CannotOpenFile(what, path, 0, Unsafe::kNotRegular);
    throw CannotOpenFile(what, path, error, Unsafe::kNone);
  }
  if (!shared) return fd;
  const Unsafe unsafe = judge_shared(fd.get());
  if (unsafe != Unsafe::kNone) throw CannotOpenFile(what, path, 0, unsafe);
  // O_NONBLOCK was for the open alone. Only that flag is cleared, so O_APPEND stays set.
  const int status = fcntl(fd.get(), F_GETFL);
  if (status < 0 || fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    throw CannotOpenFile(what, path, errno, Unsafe::kNone);
  return fd;
}

}  // namespace pk36poll
