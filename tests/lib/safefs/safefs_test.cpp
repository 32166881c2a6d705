// What another account may plant at a fixed path (a link to a file or directory of ours, a
// dangling link, a hard link, a file or directory of its own) against each safefs
// operation: the victim stays byte-identical, the operation works in a tree of ours or
// refuses with a reason.
#include "safefs.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr uid_t kOther = 65534;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

enum class Plant {
  none,
  link_to_file,
  link_to_dir,
  dangling_link,
  hard_link,
  others_file,
  others_dir
};

const char* plant_name(Plant p) {
  switch (p) {
    case Plant::none:
      return "none";
    case Plant::link_to_file:
      return "link_to_file";
    case Plant::link_to_dir:
      return "link_to_dir";
    case Plant::dangling_link:
      return "dangling_link";
    case Plant::hard_link:
      return "hard_link";
    case Plant::others_file:
      return "others_file";
    case Plant::others_dir:
      return "others_dir";
  }
  return "?";
}

class SafefsTest : public ::testing::TestWithParam<Plant> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/safefs_test.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    // A shared directory like /tmp, and the victims that live elsewhere.
    shared_ = top_ + "/shared";
    ASSERT_EQ(::mkdir(shared_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    victims_ = top_ + "/victims";
    ASSERT_EQ(::mkdir(victims_.c_str(), 0700), 0);
    victim_file_ = victims_ + "/secret";
    put(victim_file_, "root's own\n");
    victim_dir_ = victims_ + "/tree";
    ASSERT_EQ(::mkdir(victim_dir_.c_str(), 0700), 0);
    put(victim_dir_ + "/keep", "keep me\n");
  }
  void TearDown() override {
    std::string why;
    safefs::remove_tree("/tmp", top_.substr(5), &why);
  }

  // Plants `p` at `path` the way another account could.
  void plant(Plant p, const std::string& path) {
    switch (p) {
      case Plant::none:
        break;
      case Plant::link_to_file:
        ASSERT_EQ(::symlink(victim_file_.c_str(), path.c_str()), 0);
        break;
      case Plant::link_to_dir:
        ASSERT_EQ(::symlink(victim_dir_.c_str(), path.c_str()), 0);
        break;
      case Plant::dangling_link:
        ASSERT_EQ(::symlink((victims_ + "/made_by_root").c_str(), path.c_str()), 0);
        break;
      case Plant::hard_link:
        ASSERT_EQ(::link(victim_file_.c_str(), path.c_str()), 0);
        break;
      case Plant::others_file:
        put(path, "planted\n", 0644);
        ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
        break;
      case Plant::others_dir:
        ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
        ASSERT_EQ(::chown(path.c_str(), kOther, kOther), 0);
        ASSERT_EQ(::symlink(victim_dir_.c_str(), (path + "/into").c_str()), 0);
        break;
    }
  }
  void victims_untouched() {
    struct stat st;
    ASSERT_EQ(::lstat(victim_file_.c_str(), &st), 0);
    EXPECT_EQ(slurp(victim_file_), "root's own\n");
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(slurp(victim_dir_ + "/keep"), "keep me\n");
    EXPECT_FALSE(exists(victims_ + "/made_by_root"));
    EXPECT_FALSE(exists(victim_dir_ + "/log"));
  }

  std::string top_, shared_, victims_, victim_file_, victim_dir_;
};

TEST_P(SafefsTest, OpenForAppendingWritesOnlyAFileOfOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another account";
  const std::string path = shared_ + "/log";
  plant(GetParam(), path);
  std::string why;
  safefs::Fd fd = safefs::open_write(path, safefs::Write::append, 0600, &why);
  if (fd) {
    ASSERT_EQ(::write(fd.get(), "x\n", 2), 2);
  }
  if (GetParam() == Plant::none) {
    EXPECT_TRUE(fd) << why;
    EXPECT_EQ(slurp(path), "x\n");
  } else {
    EXPECT_FALSE(fd);
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
  }
  victims_untouched();
}

TEST_P(SafefsTest, AFlagCountsOnlyAsARegularFileOfOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another account";
  const std::string path = shared_ + "/FLAG";
  plant(GetParam(), path);
  std::string why = "stale";
  EXPECT_FALSE(safefs::flag_present(path, &why));
  if (GetParam() == Plant::none) {
    EXPECT_EQ(why, "");
    put(path, "");
    EXPECT_TRUE(safefs::flag_present(path, &why)) << why;
  } else {
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << why;
  }
  victims_untouched();
}

TEST_P(SafefsTest, ReplaceTakesTheNameNotWhatItPointsAt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another account";
  const std::string path = shared_ + "/record";
  plant(GetParam(), path);
  std::string why;
  bool ok = safefs::replace_file(path, "1|a: 50: done|\n", 0644, &why);
  if (GetParam() == Plant::others_dir) {
    // A directory at the name is not replaced: the step fails.
    EXPECT_FALSE(ok);
  } else {
    ASSERT_TRUE(ok) << why;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(path), "1|a: 50: done|\n");
  }
  victims_untouched();
}

TEST_P(SafefsTest, PrivateTreeIsOursAtEveryLevel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another account";
  plant(GetParam(), shared_ + "/NUV");
  std::string why;
  safefs::Fd fd = safefs::make_dirs(shared_, "NUV/Kolta/Package", 0755, &why);
  ASSERT_TRUE(fd) << why;
  for (const char* level : {"/NUV", "/NUV/Kolta", "/NUV/Kolta/Package"}) {
    struct stat st;
    ASSERT_EQ(::lstat((shared_ + level).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << level;
    EXPECT_EQ(st.st_uid, 0u) << level;
    EXPECT_EQ(st.st_mode & 022, 0u) << level;
  }
  EXPECT_FALSE(exists(shared_ + "/NUV/into"));
  safefs::Fd log = safefs::open_write_at(fd.get(), "log", safefs::Write::truncate, 0600, &why);
  EXPECT_TRUE(log) << why;
  victims_untouched();
}

TEST_P(SafefsTest, RemovalNeverLeavesTheTree) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another account";
  // The plant sits at the tree's own name and, inside a tree of ours, beside its files.
  plant(GetParam(), shared_ + "/opp_work");
  if (GetParam() == Plant::none || GetParam() == Plant::others_file) {
    ::unlink((shared_ + "/opp_work").c_str());
    ASSERT_EQ(::mkdir((shared_ + "/opp_work").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((shared_ + "/opp_work/sub").c_str(), 0700), 0);
    plant(GetParam() == Plant::none ? Plant::link_to_dir : GetParam(),
          shared_ + "/opp_work/sub/inner");
  }
  std::string why;
  EXPECT_TRUE(safefs::remove_tree(shared_, "opp_work", &why)) << why;
  EXPECT_FALSE(exists(shared_ + "/opp_work"));
  victims_untouched();
}

TEST_P(SafefsTest, ALevelThatIsNotOursStopsARemovalBelowIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another account";
  plant(GetParam(), shared_ + "/sfcb");
  std::string why;
  bool ok = safefs::remove_tree(shared_, "sfcb/keep", &why);
  if (GetParam() == Plant::none)
    EXPECT_TRUE(ok) << why;  // nothing there to remove
  else
    EXPECT_FALSE(ok) << "a link or someone else's level was walked through";
  victims_untouched();
}

INSTANTIATE_TEST_SUITE_P(Plants, SafefsTest,
                         ::testing::Values(Plant::none, Plant::link_to_file, Plant::link_to_dir,
                                           Plant::dangling_link, Plant::hard_link,
                                           Plant::others_file, Plant::others_dir),
                         [](const auto& info) { return std::string(plant_name(info.param)); });

TEST(Safefs, ReadRefusesARecordSomeoneElseOwns) {
  char tmpl[] = "/tmp/safefs_read.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  put(dir + "/ours", "ours\n");
  std::string why;
  EXPECT_TRUE(safefs::open_read(dir + "/ours", &why)) << why;
  ASSERT_EQ(::symlink((dir + "/ours").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_FALSE(safefs::open_read(dir + "/link", &why));
  EXPECT_EQ(why, dir + "/link: is a symbolic link");
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(safefs::open_read(dir + "/fifo", &why));  // and it does not block
  EXPECT_EQ(why, dir + "/fifo: is not a regular file");
  EXPECT_FALSE(safefs::open_write(dir + "/fifo", safefs::Write::append, 0600, &why));
  EXPECT_TRUE(safefs::remove_tree("/tmp", dir.substr(5), &why)) << why;
}

TEST(Safefs, AFailedReplaceKeepsTheOldFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  char tmpl[] = "/tmp/safefs_full.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_EQ(::mount("safefs-test", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
  put(dir + "/state", "old state\n");
  std::string why;
  EXPECT_FALSE(safefs::replace_file(dir + "/state", std::string(1 << 20, 'x'), 0600, &why));
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  EXPECT_EQ(slurp(dir + "/state"), "old state\n");
  // Nothing but the old file is left behind.
  safefs::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(d);
  ASSERT_TRUE(safefs::remove_tree_at(d.get(), "state", &why)) << why;
  EXPECT_EQ(::rmdir(dir.c_str()), -1) << "something was left behind";
  d.reset();
  ASSERT_EQ(::umount(dir.c_str()), 0);
  EXPECT_EQ(::rmdir(dir.c_str()), 0);
  // A directory at the name is not replaced either.
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  EXPECT_FALSE(safefs::replace_file(dir + "/sub", "new\n", 0600, &why));
  EXPECT_TRUE(safefs::remove_tree("/tmp", dir.substr(5), &why)) << why;
}

// A mount point cannot be removed, not even by root: the removal stops there, keeps what is
// left and tells a file that stayed from a directory.
TEST(Safefs, ARemovalTellsAFileThatStayedFromADirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  char tmpl[] = "/tmp/safefs_busy.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const char* sub : {"/t", "/t/sub", "/empty"})
    ASSERT_EQ(::mkdir((dir + sub).c_str(), 0700), 0);
  put(dir + "/t/sub/busy", "x");
  put(dir + "/src", "y");
  safefs::Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(d);
  std::string why;
  bool file_failed = false;
  struct {
    const char *source, *target;
    bool file;
  } cases[] = {{"/src", "/t/sub/busy", true}, {"/empty", "/t/sub", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_EQ(
        ::mount((dir + c.source).c_str(), (dir + c.target).c_str(), nullptr, MS_BIND, nullptr), 0);
    EXPECT_FALSE(safefs::remove_tree_at(d.get(), "t", &why, &file_failed));
    EXPECT_EQ(file_failed, c.file) << why;
    EXPECT_TRUE(exists(dir + c.target));
    ASSERT_EQ(::umount((dir + c.target).c_str()), 0);
  }
  EXPECT_TRUE(safefs::remove_tree("/tmp", dir.substr(5), &why)) << why;
}

TEST(Safefs, DeepestTreeIsRemovedWithinTheLimitOfOpenFiles) {
  char tmpl[] = "/tmp/safefs_deep.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  safefs::Fd cur(::open(dir.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(cur);
  // Deeper than any path may name and deeper than the descriptors a process may hold.
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(::mkdirat(cur.get(), "d", 0700), 0);
    safefs::Fd next(::openat(cur.get(), "d", O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(next);
    if (i % 100 == 0) {
      int f = ::openat(next.get(), "f", O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(f, 0);
      ::close(f);
    }
    cur = std::move(next);
  }
  cur.reset();
  std::string why;
  EXPECT_TRUE(safefs::remove_tree("/tmp", dir.substr(5), &why)) << why;
  EXPECT_FALSE(exists(dir));
}

// The file written is renamed only while its name still holds it, over a file or a link
// at the kept name but never over a directory.
TEST(Safefs, RenameOfAnOpenFile) {
  char tmpl[] = "/tmp/safefs_rename.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, log = dir + "/log";
  std::string why;
  auto open_log = [&] {
    put(log, "entry\n");
    return safefs::open_write(log, safefs::Write::append, 0600, &why);
  };
  safefs::Fd fd = open_log();
  ASSERT_TRUE(fd) << why;
  ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), (dir + "/log.1").c_str()), 0);
  EXPECT_TRUE(safefs::rename_open_file(fd.get(), log, "log.1", &why)) << why;
  EXPECT_EQ(slurp(dir + "/log.1"), "entry\n");
  EXPECT_FALSE(exists(log));
  EXPECT_FALSE(exists(dir + "/elsewhere"));

  // Its name no longer holds it.
  EXPECT_FALSE(safefs::rename_open_file(fd.get(), log, "log.1", &why));
  put(log, "other\n");
  EXPECT_FALSE(safefs::rename_open_file(fd.get(), log, "log.1", &why));
  EXPECT_EQ(why, log + ": is no longer the file written");
  EXPECT_EQ(slurp(log), "other\n");

  fd = open_log();
  ASSERT_TRUE(safefs::remove_tree("/tmp", dir.substr(5) + "/log.1", &why)) << why;
  ASSERT_EQ(::mkdir((dir + "/log.1").c_str(), 0700), 0);
  EXPECT_FALSE(safefs::rename_open_file(fd.get(), log, "log.1", &why));
  EXPECT_FALSE(safefs::rename_open_file(fd.get(), log, "../log.1", &why));
  EXPECT_EQ(slurp(log), "entry\n");
  EXPECT_TRUE(safefs::remove_tree("/tmp", dir.substr(5), &why)) << why;
}

TEST(Safefs, PathsThatNameNoPlainLevelAreRefused) {
  std::string why;
  EXPECT_FALSE(safefs::make_dirs("/tmp", "a/../b", 0700, &why));
  EXPECT_FALSE(safefs::remove_tree("/tmp", "..", &why));
  EXPECT_FALSE(safefs::remove_tree("/tmp", "", &why));
  EXPECT_FALSE(safefs::open_write("relative", safefs::Write::append, 0600, &why));
  std::string d, n;
  EXPECT_TRUE(safefs::split_path("/tmp/opp_work/", &d, &n));
  EXPECT_EQ(d, "/tmp");
  EXPECT_EQ(n, "opp_work");
  EXPECT_TRUE(safefs::split_path("/x", &d, &n));
  EXPECT_EQ(d, "/");
  EXPECT_FALSE(safefs::split_path("/", &d, &n));
}

}  // namespace
