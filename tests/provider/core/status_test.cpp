// Package table status: the status line and file, the done flag, the job library's
// status reads and clean-up, the package id and the debug log. Runs in the sandbox (/tmp).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_copy.h"
#include "drav_status.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh table of the given descriptor URIs, as a request would leave it.
void make_table(const std::vector<std::string>& uris) {
  std::memset(pkgInstance, 0, sizeof pkgInstance);
  pkgnum = static_cast<int32_t>(uris.size());
  for (std::size_t i = 0; i < uris.size(); ++i) orv::copy_field(pkgInstance[i].PkgXMLURI, uris[i]);
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::copy_field(instanceID, "DRAV-17");
    is_async_install = 1;
    is_sync_install = 0;
    std::remove("/tmp/dravstatDRAV-17.txt");
  }
  void TearDown() override { is_async_install = 0; }
  const std::string file_ = "/tmp/dravstatDRAV-17.txt";
};

TEST_F(StatusTest, StatusLineListsEveryRecordInTableOrder) {
  make_table({"file:///a/pkgA.xml", "tftp://10.0.0.1/x/pkgB.xml"});
  update_Pkg_Install_status(1, 0, "Package Initialization finished successfully");
  update_Pkg_Install_status(0, 10, "Package download completed with no error.");
  EXPECT_EQ(slurp(file_),
            "0|pkgA: 10: Package download completed with no error.|"
            "pkgB: 0: Package Initialization finished successfully|");
  EXPECT_STREQ(pkgInstance[0].InstallStatus, "pkgA: 10: Package download completed with no error.");
}

TEST_F(StatusTest, DoneFlagFollowsTheLastTableRecordAndFinalCodes) {
  make_table({"p0.xml", "p1.xml", "p2.xml"});
  struct Step {
    int idx, code;
    int done;
  } steps[] = {
      {2, 50, 1},                          // last record final, others still pending
      {0, 50, 0},                          // a later report for another record reopens
      {2, 60, 0}, {2, 61, 0}, {2, 62, 0},  // interim codes never close
      {2, 0, 1},  {2, 80, 1}, {1, 11, 0},
  };
  for (const Step& s : steps) {
    update_Pkg_Install_status(s.idx, s.code, "m");
    EXPECT_EQ(totalstatus, s.done) << "record " << s.idx << " code " << s.code;
    EXPECT_EQ(slurp(file_).substr(0, 2), std::string(1, char('0' + s.done)) + "|");
  }
}

TEST_F(StatusTest, SynchronousModeKeepsStatusInMemoryOnly) {
  make_table({"one.xml"});
  is_async_install = 0;
  update_Pkg_Install_status(0, 50, "Package installation successfully.");
  EXPECT_EQ(slurp(file_), "<missing>");
  EXPECT_EQ(totalstatus, 1);
  EXPECT_STREQ(pkgInstance[0].InstallStatus, "one: 50: Package installation successfully.");
}

TEST_F(StatusTest, LongTextsAreCutToTheirFields) {
  std::vector<std::string> uris;
  for (int i = 0; i < drav::kMaxPkgs; ++i)
    uris.push_back("file:///d/" + std::string(180, 'a' + i) + ".xml");
  make_table(uris);
  std::string msg(300, 'm');
  for (int i = 0; i < drav::kMaxPkgs; ++i) update_Pkg_Install_status(i, 50, msg.c_str());
  EXPECT_EQ(std::strlen(pkgInstance[3].InstallStatus), 199u);
  std::string line = slurp(file_);
  EXPECT_EQ(line.size(), 1023u);
  EXPECT_EQ(line.substr(0, 2), "1|");
}

TEST_F(StatusTest, LineBreaksInAMessageKeepTheStatusFileOneLine) {
  make_table({"a.xml", "b.xml"});
  update_Pkg_Install_status(1, 0, "Package Initialization finished successfully");
  update_Pkg_Install_status(0, 16, "Package download error message: no\r\nservice\n");
  EXPECT_EQ(slurp(file_),
            "0|a: 16: Package download error message: no  service |"
            "b: 0: Package Initialization finished successfully|");
}

TEST_F(StatusTest, ReportForAnUnknownRecordIsIgnored) {
  make_table({"a.xml"});
  update_Pkg_Install_status(0, 10, "x");
  update_Pkg_Install_status(drav::kMaxPkgs, 50, "y");
  update_Pkg_Install_status(-1, 50, "y");
  EXPECT_EQ(slurp(file_), "1|a: 10: x|");
}

TEST(TrimPackageId, KeepsTheLastNameWithoutItsExtension) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"tftp://10.0.0.1/pkgs/fw_x.1.2.xml", "fw_x.1.2"},
      {"file:///var/fw_abc_1.0.xml", "fw_abc_1.0"},
      {"fw.tar.gz", "fw.tar"},
      {"noext", "noext"},
      {"dir.v2/name", "name"},
      {"ends/", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[200];
    orv::copy_field(buf, c.in);
    trimPackageID(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(GetDravStatus, MapsTheStatusLineToTheJobState) {
  struct {
    const char* line;
    int state;
  } cases[] = {
      {"0|a: 50: Package installation successfully.|b: 62: Package installation is running.|", 7},
      {"0|a: 62: Firmware Package installation is running.|", 4},
      {"1|a: 11: Package download failed.|", 10},
      {"0|a: 0: Package Initialization finished successfully|b: 11: Package download failed.|", 7},
  };
  for (const auto& c : cases) {
    write_file("/tmp/dravstatDRAV-3.txt", c.line);
    int state = -1;
    char text[1024] = {};
    EXPECT_EQ(getDRAVStatus("DRAV-3", &state, text, sizeof text), 0);
    EXPECT_EQ(state, c.state) << c.line;
    EXPECT_STREQ(text, c.line);
    EXPECT_EQ(slurp("/tmp/getDRAVStatus.txt"),
              std::string("begin to record DRAV-3-") + c.line + "\n");
  }
}

TEST(GetDravStatus, LeavesStateAndTextAloneWithoutAStatus) {
  std::remove("/tmp/dravstatDRAV-4.txt");
  write_file("/tmp/dravstatDRAV-5.txt", "");
  write_file("/tmp/dravstatDRAV-6.txt", "1|a: 50: x|");
  for (const char* id : {"DRAV-4", "DRAV-5", "DRAV6", static_cast<const char*>(nullptr)}) {
    int state = 99;
    char text[16] = "keep";
    EXPECT_EQ(getDRAVStatus(id, &state, text, sizeof text), 0);
    EXPECT_EQ(state, 99) << (id ? id : "null");
    EXPECT_STREQ(text, "keep");
  }
}

TEST(GetDravStatus, RebuildsTheFileNameFromTheNumber) {
  write_file("/tmp/dravstatDRAV-7.txt", "1|pkg: 50: Package installation successfully.|");
  write_file("/tmp/dravstatDRAV-007.txt", "1|other: 11: Package download failed.|");
  int state = 0;
  char text[10];
  getDRAVStatus("DRAV-007", &state, text, sizeof text);
  EXPECT_EQ(state, 7);
  EXPECT_STREQ(text, "1|pkg: 50");  // cut to the buffer, terminated
}

TEST(DravStatusCleanup, RemovesTheJobsFileOnce) {
  write_file("/tmp/dravstatDRAV-8.txt", "1|x|");
  EXPECT_EQ(DRAVStatusCleanup("DRAV-8"), 1);
  EXPECT_EQ(slurp("/tmp/dravstatDRAV-8.txt"), "<missing>");
  EXPECT_EQ(DRAVStatusCleanup("DRAV-8"), 0);
  EXPECT_EQ(DRAVStatusCleanup("DRAV8"), 0);
}

TEST(DebugLog, TimestampedEntriesAndPlainPieces) {
  std::remove(drav::kDebugLogFile);
  drav::debug_ts("first entry.\n");
  debug("piece");
  debug(" more\n");
  std::string log = slurp(drav::kDebugLogFile);
  std::regex form(R"(^\[[ 0-9][0-9]:[ 0-9][0-9]:[ 0-9][0-9]\] first entry\.\npiece more\n$)");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
}

// Readers of the status file see one whole line at any time, never a part of one.
TEST_F(StatusTest, ConcurrentReadersNeverSeeATornLine) {
  make_table({"a.xml", "b.xml"});
  const std::string long_msg(400, 'L');
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  update_Pkg_Install_status(0, 10, "short");
  update_Pkg_Install_status(1, 10, "short");
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        int state = 0;
        char text[1024] = {};
        getDRAVStatus("DRAV-17", &state, text, sizeof text);
        std::string t(text);
        if (t.empty()) continue;
        ++reads;
        // Every line written ends with the second record's status and "|".
        if (t.size() < 2 || t.back() != '|' || t.find("|b: ") == std::string::npos) ++torn;
      }
    });
  for (int i = 0; i < 400; ++i) {
    update_Pkg_Install_status(1, 10 + (i % 5), i % 2 ? long_msg.c_str() : "s");
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
