// The serial port's lock file: the name serial tools look for, the PID in
// their ASCII format, a live holder refused with its PID, a dead one's file
// taken over, and the file gone when the lock ends.

#include "pk36_poll/line/serial_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace pk36poll;

namespace {

// Gives each test a fresh temporary folder to pass to acquire as the lock folder, so no test meets
// a lock file left by another test or held by a real serial tool.
class LockDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the generated name in place of the X's.
    char name[] = "/tmp/pk36-lock-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string lock_path() const { return dir_ + "/LCK..ttyS1"; }
  // The temporary stream truncates the file and closes it at the end of the statement, so the text
  // is complete before acquire looks at it.
  void write_lock(const std::string& text) const { std::ofstream(lock_path()) << text; }
  std::string read_lock() const {
    std::ifstream in(lock_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool lock_exists() const {
    struct stat st {};
    return stat(lock_path().c_str(), &st) == 0;
  }

  std::string dir_;
};

// The PID of a process that has ended and been reaped.
pid_t dead_pid() {
  const pid_t child = fork();
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which would
  // otherwise run or be flushed twice.
  if (child == 0) _exit(0);
  // Until it is reaped, an ended child remains a zombie and its PID still counts as existing.
  waitpid(child, nullptr, 0);
  return child;
}

// The number is right-aligned in ten columns and ends with a newline: 1234 becomes six spaces,
// "1234" and the newline, 11 bytes in all.
std::string pid_line(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof(text), "%10d\n", static_cast<int>(pid));
  return text;
}

TEST(LockFileName, IsTheDevicesPathUnderDevWithSlashesAsUnderscores) {
  EXPECT_EQ(lock_file_name("/dev/ttyS1"), "LCK..ttyS1");
  EXPECT_EQ(lock_file_name("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(lock_file_name("/dev/pts/3"), "LCK..pts_3");
}

TEST_F(LockDir, ALinkNamesTheDeviceItPointsTo) {
  const std::string link = dir_ + "/by-id";
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  EXPECT_EQ(lock_file_name(link), "LCK..null");
}

TEST_F(LockDir, HoldsOurPidInAsciiAndIsRemovedAtTheEnd) {
  std::string warning;
  {
    // The inner block ends the lock's life, so the check after it sees what its destructor left
    // behind.
    const auto lock = SerialLock::acquire("/dev/ttyS1", dir_, warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(lock->path(), lock_path());
    EXPECT_EQ(read_lock(), pid_line(getpid()));
  }
  EXPECT_FALSE(lock_exists());
}

TEST_F(LockDir, WhatAnExistingLockFileMeans) {
  struct Case {
    const char* what;
    std::string contents;
    bool busy;
    std::string message;  // part of the refusal
  };
  // A live holder has to be some other process, since our own PID in the file is taken as left
  // over.
  const pid_t parent = getppid();  // alive while the test runs
  const Case cases[] = {
      {"a live holder", pid_line(parent), true,
       "device busy: /dev/ttyS1 is in use by process " + std::to_string(parent)},
      {"a live holder, left-aligned", std::to_string(parent) + "\n", true,
       "in use by process " + std::to_string(parent)},
      {"a dead holder", pid_line(dead_pid()), false, ""},
      {"our own PID, from before a restart", pid_line(getpid()), false, ""},
      {"no PID", "", true, "names no process"},
      {"no number", "ttyS1\n", true, "names no process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces whatever the previous case left, as a refused case leaves its file in place.
    write_lock(c.contents);
    std::string warning;
    if (c.busy) {
      try {
        SerialLock::acquire("/dev/ttyS1", dir_, warning);
        ADD_FAILURE() << "not refused";
      } catch (const DeviceBusy& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
      EXPECT_EQ(read_lock(), c.contents) << "another's lock file stays as it was";
    } else {
      const auto lock = SerialLock::acquire("/dev/ttyS1", dir_, warning);
      // Read while the lock is still held, because the file goes when it ends.
      EXPECT_EQ(read_lock(), pid_line(getpid()));
    }
  }
}

TEST_F(LockDir, NoFolderMeansNoLockFileAndAWarning) {
  std::string warning;
  // A missing folder is no refusal: acquire still returns a lock object, with an empty path.
  const auto lock = SerialLock::acquire("/dev/ttyS1", dir_ + "/missing", warning);
  EXPECT_EQ(lock->path(), "");
  EXPECT_NE(warning.find("no lock file in " + dir_ + "/missing"), std::string::npos) << warning;
}

}  // namespace
