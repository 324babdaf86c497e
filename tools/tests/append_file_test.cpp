// Files the tool appends to by name (--trace FILE, --plugin-log FILE): in a
// folder others can write, what they may have planted there (links, hard
// links, FIFOs, files of their own) is refused and left as it was; in a
// folder of the caller's own the name is taken as given. New files are 0600.

#include "pk36_poll/base/append_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace pk36poll;

namespace {

// Stands for another user: chown gets it as both owner and group, which takes root, so the case
// that uses it sets needs_root.
constexpr uid_t kNobody = 65534;
constexpr mode_t kShared = 01777;  // as /tmp
constexpr mode_t kOwn = 0700;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void append(const UniqueFd& fd, const std::string& text) {
  ASSERT_EQ(write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

class AppendFolder : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the name is a writable array. dir_ is set only once the
  // folder exists; after a failure TearDown gets an empty path and removes nothing.
  void SetUp() override {
    char name[] = "/tmp/pk36-append-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

TEST_F(AppendFolder, WhatIsRefusedWhereOthersCanWriteAndWhatIsNot) {
  struct Case {
    const char* what;
    mode_t folder;
    std::function<void(const std::string& name, const std::string& victim)> plant;
    Unsafe unsafe;    // kNone: opened, unless error
    int error;        // the errno of a refusal without unsafe
    bool through;     // the write reaches the victim (a link of one's own)
    bool needs_root;  // files of another user
  };
  const auto nothing = [](const std::string&, const std::string&) {};
  const auto link_to_victim = [](const std::string& name, const std::string& victim) {
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
  };
  const Case cases[] = {
      {"a new file", kShared, nothing, Unsafe::kNone, 0, false, false},
      {"a file of one's own", kShared,
       [](const std::string& name, const std::string&) { std::ofstream(name) << "old\n"; },
       Unsafe::kNone, 0, false, false},
      {"a link", kShared, link_to_victim, Unsafe::kLink, 0, false, false},
      {"a link to nothing yet", kShared,
       [](const std::string& name, const std::string& victim) {
         // The link's target does not exist: an open that followed it with O_CREAT would make
         // victim.new, which the refusal branch checks for.
         ASSERT_EQ(symlink((victim + ".new").c_str(), name.c_str()), 0);
       },
       Unsafe::kLink, 0, false, false},
      {"a FIFO nobody reads", kShared,
       [](const std::string& name, const std::string&) {
         // With no reader on it, a plain blocking open for writing would hang here instead of
         // failing.
         ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
       },
       Unsafe::kNotRegular, 0, false, false},
      {"a hard link", kShared,
       [](const std::string& name, const std::string& victim) {
         // The name then shows as a regular file with the same owner as the victim; its link count
         // of two gives it away.
         ASSERT_EQ(link(victim.c_str(), name.c_str()), 0);
       },
       Unsafe::kOtherNames, 0, false, false},
      {"another user's file", kShared,
       [](const std::string& name, const std::string&) {
         std::ofstream(name) << "theirs\n";
         ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0);
       },
       Unsafe::kOtherOwner, 0, false, true},
      {"a folder", kShared,
       [](const std::string& name, const std::string&) { ASSERT_EQ(mkdir(name.c_str(), 0755), 0); },
       Unsafe::kNone, EISDIR, false, false},
      {"a link in a folder of one's own", kOwn, link_to_victim, Unsafe::kNone, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    const std::string folder = dir_ + "/folder";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask and chmod's is not, so this is what gives the shared folder
    // exactly 01777.
    ASSERT_EQ(chmod(folder.c_str(), c.folder), 0);
    const std::string victim = dir_ + "/victim";  // as another folder's file
    // Lies outside the folder, so it outlives the remove_all below. Opening it truncates it, so
    // each case starts from the same text whatever the one before appended.
    std::ofstream(victim) << "root's own\n";
    const std::string name = folder + "/trace.txt";
    c.plant(name, victim);
    struct stat st {};
    // lstat looks at the name itself, so a planted link or FIFO does not count as regular. That
    // also keeps read_file off the FIFO, where it would block waiting for a writer.
    const bool regular = lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string planted = regular ? read_file(name) : "";
    try {
      const UniqueFd fd = open_append_file("trace file", name);
      // Reached only when the open succeeded, so a case that expects a refusal fails on one of
      // these two checks.
      EXPECT_EQ(c.unsafe, Unsafe::kNone);
      EXPECT_EQ(c.error, 0);
      append(fd, "new\n");
      if (c.through) {
        EXPECT_EQ(read_file(victim), "root's own\nnew\n");
      } else {
        EXPECT_EQ(read_file(name), planted + "new\n") << "appended, what was there kept";
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        if (planted.empty()) {
          EXPECT_EQ(st.st_mode & 0777, kNewFileMode);
        }
      }
    } catch (const CannotOpenFile& e) {
      // Both are compared for each refusal: a planted link, FIFO or foreign file must come with
      // error 0, and the folder with kNone and EISDIR.
      EXPECT_EQ(e.unsafe(), c.unsafe) << e.what();
      EXPECT_EQ(e.error(), c.error) << e.what();
      EXPECT_NE(std::string(e.what()).find("cannot open trace file " + name + ": "),
                std::string::npos)
          << e.what();
      EXPECT_EQ(read_file(victim), "root's own\n");
      EXPECT_FALSE(std::filesystem::exists(victim + ".new"));
    }
    // The next case's mkdir needs the name free. A planted link is removed itself, not what it
    // points to.
    std::filesystem::remove_all(folder);
  }
}

TEST_F(AppendFolder, AMissingFolderIsTheSystemsError) {
  try {
    open_append_file("plug-in log", dir_ + "/missing/log");
    // Without this, an open that succeeded would pass the test unnoticed.
    ADD_FAILURE() << "opened";
  } catch (const CannotOpenFile& e) {
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(e.unsafe(), Unsafe::kNone);
  }
}

}  // namespace
