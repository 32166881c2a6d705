// Minizip unpacks an archive below its destination and refuses whatever would land
// anywhere else, leaving nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "unzipfile.h"
#include "zip_builder.h"

namespace fs = std::filesystem;
using testzip::Entry;

namespace {

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "unzip_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    outside = base / "outside";
    fs::create_directory(outside);
    dest = (base / "work" / "Package").string() + "/";
    archive = (base / "a.zip").string();
  }
  void TearDown() override { fs::remove_all(base); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Everything below base except the archive, the (possibly absent) destination's
  // own directories and the empty outside directory.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> found;
    for (auto& e : fs::recursive_directory_iterator(base)) {
      if (e.path() == archive || fs::is_directory(e.symlink_status())) continue;
      found.push_back(e.path().string());
    }
    return found;
  }

  fs::path base, outside;
  std::string dest, archive;
};

TEST_F(UnzipTest, UnpacksMembersAtTheirRelativePathsAndCreatesTheDestination) {
  ASSERT_TRUE(testzip::write(archive, {{"image/payload.xml", "<updateConfiguration/>\n"},
                                       {"image/fw/a/b.bin", std::string(100000, 'x')},
                                       {"empty/", "", Entry::kDir},
                                       {"./top.txt", "top"}}));
  ASSERT_EQ(Minizip(archive.c_str(), dest.c_str()), 0);
  EXPECT_EQ(slurp(dest + "image/payload.xml"), "<updateConfiguration/>\n");
  EXPECT_EQ(slurp(dest + "image/fw/a/b.bin"), std::string(100000, 'x'));
  EXPECT_EQ(slurp(dest + "top.txt"), "top");
  EXPECT_TRUE(fs::is_directory(dest + "empty"));

  // The callers remove the whole directory after each package; the next unpack makes it anew.
  fs::remove_all(base / "work");
  ASSERT_EQ(Minizip(archive.c_str(), dest.c_str()), 0);
  EXPECT_TRUE(fs::exists(dest + "top.txt"));
}

TEST_F(UnzipTest, RefusesArchivesThatWouldWriteOutsideOrTooMuchAndLeavesNothing) {
  std::string abs_member = (outside / "abs").string();
  std::string bomb(8 << 20, '\0');
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    const char* limit;  // UNZIP_MAX_BYTES, or null for the built-in limit
  } cases[] = {
      {"parent member", {{"ok.txt", "fine"}, {"../outside/evil", "x"}}, nullptr},
      {"parent inside the path", {{"image/../../outside/evil", "x"}}, nullptr},
      {"dot-dot only", {{"..", "x"}}, nullptr},
      {"absolute member", {{"ok.txt", "fine"}, {abs_member, "x"}}, nullptr},
      {"backslash path", {{"..\\outside\\evil", "x"}}, nullptr},
      {"link member, then a member through it",
       {{"link", outside.string(), Entry::kLink}, {"link/evil", "x"}},
       nullptr},
      {"zip bomb", {{"ok.txt", "fine"}, {"zeros.bin", bomb}}, "1048576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testzip::write(archive, c.entries));
    if (c.limit) setenv("UNZIP_MAX_BYTES", c.limit, 1);
    EXPECT_NE(Minizip(archive.c_str(), dest.c_str()), 0);
    unsetenv("UNZIP_MAX_BYTES");
    EXPECT_EQ(stray_files(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(outside));
    fs::remove_all(base / "work");
  }
}

TEST_F(UnzipTest, RefusesTruncatedAndCorruptArchives) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_TRUE(testzip::write(archive, {{"a.txt", "first"}, {"b.bin", data}}));
  std::string whole = slurp(archive);

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"end record cut", whole.substr(0, whole.size() - 10)},
      {"empty file", ""},
      {"not an archive", "just some text, no zip here"},
      {"corrupt member data",
       [&] {
         std::string b = whole;
         for (size_t i = 200; i < 400; ++i) b[i] = static_cast<char>(~b[i]);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_NE(Minizip(archive.c_str(), dest.c_str()), 0);
    EXPECT_EQ(stray_files(), std::vector<std::string>{});
  }
  EXPECT_NE(Minizip((base / "missing.zip").c_str(), dest.c_str()), 0);
}

TEST_F(UnzipTest, DoesNotFollowALinkAlreadyInTheDestination) {
  fs::create_directories(dest);
  fs::create_directory_symlink(outside, dest + "image");
  ASSERT_TRUE(testzip::write(archive, {{"image/payload.xml", "x"}}));
  EXPECT_NE(Minizip(archive.c_str(), dest.c_str()), 0);
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove(dest + "image");
  fs::create_symlink(outside / "target", dest + "file.bin");
  ASSERT_TRUE(testzip::write(archive, {{"file.bin", "x"}}));
  EXPECT_NE(Minizip(archive.c_str(), dest.c_str()), 0);
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
