// The serial port's lock file: the name serial tools look for, the PID in
// their ASCII format, a live holder refused with its PID, a dead one's file
// taken over (by one run alone when several try at once), and the file gone
// when the lock ends. The folder is one others may write: what they plant
// there (links, FIFOs) is neither followed nor waited on.

#include "pk36_poll/line/serial_lock.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace pk36poll;

namespace {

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
  void write_lock(const std::string& text) const { std::ofstream(lock_path()) << text; }
  std::string read_lock() const {
    std::ifstream in(lock_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool lock_exists() const {
    struct stat st {};
    return lstat(lock_path().c_str(), &st) == 0;
  }
  // Every name in the folder but the lock's: what a run left behind.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (name != "LCK..ttyS1" && name != "victim") names.push_back(name);
    }
    return names;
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

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What others plant under the lock's name: each is refused as it stands,
// without waiting on it or reading through it, and the run leaves nothing.
TEST_F(LockDir, WhatIsNotARegularFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lock, const std::string& victim)> plant;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& lock,
                    const std::string&) { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }},
      {"a link to a dead holder's file",
       [](const std::string& lock, const std::string& victim) {
         std::ofstream(victim) << pid_line(dead_pid());
         ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
       }},
      {"a link to nothing",
       [](const std::string& lock, const std::string& victim) {
         ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
       }},
      {"a folder", [](const std::string& lock,
                      const std::string&) { ASSERT_EQ(mkdir(lock.c_str(), 0755), 0); }},
  };
  const std::string victim = dir_ + "/victim";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(lock_path(), victim);
    const std::string before = read_file(victim);
    std::string warning;
    try {
      SerialLock::acquire("/dev/ttyS1", dir_, warning);
      ADD_FAILURE() << "not refused";
    } catch (const DeviceBusy& e) {
      EXPECT_NE(std::string(e.what()).find("which is not a regular file"), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(lock_exists()) << "what was planted stays";
    EXPECT_EQ(read_file(victim), before);
    EXPECT_EQ(others(), std::vector<std::string>()) << "no file of ours left behind";
    std::filesystem::remove_all(lock_path());
    std::filesystem::remove(victim);
  }
}

// Our file before it is linked: a link planted at any name we might use is
// not written through.
TEST_F(LockDir, LinksPlantedWhereOurFileGoesAreNotWrittenThrough) {
  const std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "root's own\n";
  const std::vector<std::string> guesses = {"LTMP." + std::to_string(getpid()),
                                            "LTMP." + std::to_string(getpid() + 1), "LTMP"};
  for (const std::string& guess : guesses)
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/" + guess).c_str()), 0);
  std::string warning;
  {
    const auto lock = SerialLock::acquire("/dev/ttyS1", dir_, warning);
    EXPECT_EQ(warning, "");
    EXPECT_EQ(read_lock(), pid_line(getpid()));
  }
  EXPECT_EQ(read_file(victim), "root's own\n");
  std::vector<std::string> left = others();
  std::sort(left.begin(), left.end());
  std::vector<std::string> planted = guesses;
  std::sort(planted.begin(), planted.end());
  EXPECT_EQ(left, planted) << "only what was planted is left";
}

// A lock file someone else put under the name after ours (a tool that took
// it over wrongly) is theirs: the end of our lock leaves it.
TEST_F(LockDir, TheEndRemovesOurFileOnly) {
  std::string warning;
  {
    const auto lock = SerialLock::acquire("/dev/ttyS1", dir_, warning);
    ASSERT_EQ(unlink(lock_path().c_str()), 0);
    write_lock(pid_line(getppid()));
  }
  EXPECT_EQ(read_lock(), pid_line(getppid()));
}

// Runs that all find the same dead holder's file and start at once: one
// takes the port, each other one is refused, and none removes the winner's
// fresh lock to make its own.
TEST_F(LockDir, OfRunsTakingOverADeadHoldersFileOneWins) {
  constexpr int kRuns = 8;
  constexpr int kRepeats = 25;  // the race is in a few instructions
  constexpr char kWon = 'W', kBusy = 'B', kOther = 'E';
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    write_lock(pid_line(dead_pid()));
    int start[2], result[2], end[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(end), 0);
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        close(start[1]);
        close(end[1]);
        char byte = 0;
        (void)!read(start[0], &byte, 1);  // its end: all go
        char outcome = kOther;
        std::unique_ptr<SerialLock> lock;
        try {
          std::string warning;
          lock = SerialLock::acquire("/dev/ttyS1", dir_, warning);
          if (warning.empty()) outcome = kWon;
        } catch (const DeviceBusy&) {
          outcome = kBusy;
        } catch (...) {
        }
        (void)!write(result[1], &outcome, 1);
        (void)!read(end[0], &byte, 1);  // held until every run has tried
        lock.reset();
        _exit(0);
      }
      runs.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    close(result[1]);
    close(end[0]);
    std::string outcomes;
    char byte = 0;
    while (outcomes.size() < runs.size() && read(result[0], &byte, 1) == 1) outcomes += byte;
    close(end[1]);
    close(result[0]);
    for (pid_t run : runs) waitpid(run, nullptr, 0);
    SCOPED_TRACE("repeat " + std::to_string(repeat) + ": " + outcomes);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), kWon), 1);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), kBusy), kRuns - 1);
    EXPECT_FALSE(lock_exists()) << "the winner's lock ends with it";
    EXPECT_EQ(others(), std::vector<std::string>());
  }
}

// A dead holder's file that the caller may not remove (another user's, in
// a sticky folder) is refused, saying why, not reported as coming back.
TEST_F(LockDir, ADeadHoldersFileThatCannotBeRemovedIsSaidSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs another user to run as";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  write_lock(pid_line(dead_pid()));
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
    try {
      std::string warning;
      SerialLock::acquire("/dev/ttyS1", dir_, warning);
    } catch (const DeviceBusy& e) {
      _exit(std::string(e.what()).find("which has ended, but the file cannot be removed") ==
                    std::string::npos
                ? 1
                : 0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(lock_exists());
  EXPECT_EQ(others(), std::vector<std::string>());
}

TEST(LockFileText, NamesAProcessOnlyAsDigitsWithSpacesAndLineFeeds) {
  struct Case {
    std::string text;
    pid_t pid;
  };
  const Case cases[] = {
      {"      1234\n", 1234},
      {"1234", 1234},
      {"1234\n\n", 1234},
      {"", 0},
      {"0\n", 0},
      {"-5\n", 0},
      {"12ab\n", 0},
      {"99999999999\n", 0},
      {std::string("12\0 34", 6), 0},
      {std::string(40, ' ') + "1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pid_in_lock_text(c.text), c.pid) << c.text;
}

TEST_F(LockDir, NoFolderMeansNoLockFileAndAWarning) {
  std::string warning;
  // A missing folder is no refusal: acquire still returns a lock object, with an empty path.
  const auto lock = SerialLock::acquire("/dev/ttyS1", dir_ + "/missing", warning);
  EXPECT_EQ(lock->path(), "");
  EXPECT_NE(warning.find("no lock file in " + dir_ + "/missing"), std::string::npos) << warning;
}

}  // namespace
