// While a test captures standard output, GoogleTest's own failure messages
// would land in the capture file and be lost. This listener repeats them on
// standard error whenever file descriptor 1 is not the original stdout.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid = false;
};

FileId stdout_id() {
  FileId id;
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.valid = true;
  }
  return id;
}

class FailureEcho : public ::testing::EmptyTestEventListener {
 public:
  FailureEcho() : original_(stdout_id()) {}

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    const FileId now = stdout_id();
    if (now.valid == original_.valid && now.dev == original_.dev && now.ino == original_.ino) {
      return;  // GoogleTest's own report is visible
    }
    const std::string text = std::string(result.file_name() ? result.file_name() : "?") + ":" +
                             std::to_string(result.line_number()) + ": Failure\n" +
                             result.message() + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

 private:
  FileId original_;
};

const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailureEcho);
  return true;
}();

}  // namespace
