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

#include <sys/mount.h>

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
  std::memset(drav::run().pkgInstance, 0, sizeof drav::run().pkgInstance);
  drav::run().pkgnum = static_cast<int32_t>(uris.size());
  for (std::size_t i = 0; i < uris.size(); ++i)
    orv::copy_field(drav::run().pkgInstance[i].PkgXMLURI, uris[i]);
}

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::copy_field(instanceID, "DRAV-17");
    is_async_install = 1;
    is_sync_install = 0;
    std::remove("/tmp/dravstatDRAV-17.txt");
    drav::set_running_job(17);  // the job whose run this process is doing
  }
  void TearDown() override {
    is_async_install = 0;
    drav::clear_running_job();
  }
  const std::string file_ = "/tmp/dravstatDRAV-17.txt";
};

TEST_F(StatusTest, StatusLineListsEveryRecordInTableOrder) {
  make_table({"file:///a/pkgA.xml", "tftp://10.0.0.1/x/pkgB.xml"});
  update_Pkg_Install_status(1, 0, "Package Initialization finished successfully");
  update_Pkg_Install_status(0, 10, "Package download completed with no error.");
  EXPECT_EQ(slurp(file_),
            "0|pkgA: 10: Package download completed with no error.|"
            "pkgB: 0: Package Initialization finished successfully|");
  EXPECT_STREQ(drav::run().pkgInstance[0].InstallStatus,
               "pkgA: 10: Package download completed with no error.");
}

int job_state(const char* id = "DRAV-17") {
  int state = -1;
  char text[1024] = {};
  getDRAVStatus(id, &state, text, sizeof text);
  return state;
}

// Whatever the packages report, the run-finished flag is set by the end of the run alone.
TEST_F(StatusTest, RunFinishedFlagIsSetByTheRunsEndAlone) {
  make_table({"p0.xml", "p1.xml", "p2.xml"});
  for (int code : {0, 50, 80, 11, 62}) {
    update_Pkg_Install_status(2, code, "m");
    EXPECT_EQ(drav::run().totalstatus.load(), 0) << code;
    EXPECT_EQ(slurp(file_).substr(0, 2), "0|") << code;
  }
  update_Pkg_Install_status(0, 50, "m");
  update_Pkg_Install_status(1, 50, "m");
  update_Pkg_Install_status(2, 50, "m");
  EXPECT_EQ(job_state(), drav::kJobRunning);
  drav::report_run_end();
  EXPECT_EQ(drav::run().totalstatus.load(), 1);
  EXPECT_EQ(slurp(file_), "1|p0: 50: m|p1: 50: m|p2: 50: m|");
  EXPECT_EQ(job_state(), drav::kJobCompleted);
  update_Pkg_Install_status(0, 10, "m");  // a later report reopens
  EXPECT_EQ(drav::run().totalstatus.load(), 0);
  EXPECT_EQ(slurp(file_).substr(0, 2), "0|");
}

TEST_F(StatusTest, SynchronousModeKeepsStatusInMemoryOnly) {
  make_table({"one.xml"});
  is_async_install = 0;
  update_Pkg_Install_status(0, 50, "Package installation successfully.");
  drav::report_run_end();
  EXPECT_EQ(slurp(file_), "<missing>");
  EXPECT_EQ(drav::run().totalstatus.load(), 1);
  EXPECT_STREQ(drav::run().pkgInstance[0].InstallStatus,
               "one: 50: Package installation successfully.");
}

// Records are cut to their field, the code never: the status line keeps every record whole,
// so a long package id still reads as what it is.
TEST_F(StatusTest, LongTextsAreCutToTheirFieldsButKeepTheirCode) {
  std::vector<std::string> uris;
  for (int i = 0; i < drav::kMaxPkgs; ++i)
    uris.push_back("file:///d/" + std::string(180, 'a' + i) + ".xml");
  uris[5] = std::string(199, 'z');  // no "/" and no ".": the id is all of it
  make_table(uris);
  std::string msg(300, 'm');
  for (int i = 0; i < drav::kMaxPkgs; ++i) update_Pkg_Install_status(i, 50, msg.c_str());
  EXPECT_EQ(std::strlen(drav::run().pkgInstance[3].InstallStatus), 199u);
  EXPECT_EQ(std::string(drav::run().pkgInstance[5].InstallStatus),
            std::string(193, 'z') + ": 50: ");
  drav::report_run_end();
  std::string line = slurp(file_);
  EXPECT_EQ(line.size(), 2u + 20u * 200u);
  EXPECT_EQ(line.substr(0, 2), "1|");
  EXPECT_EQ(job_state(), drav::kJobCompleted);
  update_Pkg_Install_status(19, 57, msg.c_str());
  drav::report_run_end();
  EXPECT_EQ(job_state(), drav::kJobException);
}

TEST_F(StatusTest, LineBreaksAndBarsInAMessageKeepTheStatusLineItsRecords) {
  make_table({"a.xml", "b.xml"});
  update_Pkg_Install_status(1, 0, "Package Initialization finished successfully");
  update_Pkg_Install_status(0, 16, "Package download error message: no\r\nservice|50\n");
  EXPECT_EQ(slurp(file_),
            "0|a: 16: Package download error message: no  service 50 |"
            "b: 0: Package Initialization finished successfully|");
}

// The end of a run that cannot be written still may not leave a false Completed: while the
// run goes on the file keeps its last good line; once it ended, the job reads Exception.
TEST_F(StatusTest, StatusFileThatCannotBeWritten) {
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k,mode=1777") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  for (int last : {57, 50}) {
    SCOPED_TRACE(last);
    make_table({"a.xml", "b.xml"});
    update_Pkg_Install_status(0, 50, "done");
    const std::string good = "0|a: 50: done|b: 0: |";
    update_Pkg_Install_status(1, 0, "");
    ASSERT_EQ(slurp(file_), good);
    {
      std::ofstream fill("/tmp/fill", std::ios::binary);
      const std::string block(4096, 'f');
      while (fill.write(block.data(), block.size())) {
      }
    }
    update_Pkg_Install_status(1, last, "m");
    EXPECT_EQ(slurp(file_), good);
    int state = -1;
    char text[1024] = {};
    getDRAVStatus("DRAV-17", &state, text, sizeof text);
    EXPECT_EQ(state, drav::kJobRunning);
    EXPECT_EQ(std::string(text), good);

    drav::report_run_end();
    EXPECT_EQ(slurp(file_), good);
    getDRAVStatus("DRAV-17", &state, text, sizeof text);
    EXPECT_EQ(state, drav::kJobException);
    EXPECT_EQ(std::string(text), "1|a: 50: done|b: " + std::to_string(last) + ": m|");
    EXPECT_EQ(job_state("DRAV-18"), -1);  // another job is not touched

    std::remove("/tmp/fill");
    EXPECT_EQ(DRAVStatusCleanup("DRAV-17"), 1);
    EXPECT_EQ(job_state(), -1);
  }
  umount2("/tmp", MNT_DETACH);
}

TEST_F(StatusTest, ReportForAnUnknownRecordIsIgnored) {
  make_table({"a.xml"});
  update_Pkg_Install_status(0, 10, "x");
  update_Pkg_Install_status(drav::kMaxPkgs, 50, "y");
  update_Pkg_Install_status(-1, 50, "y");
  EXPECT_EQ(slurp(file_), "0|a: 10: x|");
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

// The job state from the records' codes: running until the run-finished flag is set, then
// completed only when every package ended with a success code (50, 59). A line not in the
// format leaves the state as it was (-1 here); its text is still handed on.
TEST(GetDravStatus, MapsTheStatusLineToTheJobState) {
  const std::string I = "Package Initialization finished successfully";
  const std::string S = "Package installation successfully.";
  const std::string R = "Package installation is running.";
  struct {
    std::string line;
    int state;
  } cases[] = {
      // while the run goes on
      {"0|a: 0: " + I + "|b: 0: " + I + "|", 4},  // the first line, at the job's creation
      {"0|a: 50: " + S + "|b: 62: " + R + "|", 4},
      {"0|a: 50: " + S + "|b: 57: Package installation error happened.|", 4},
      {"0|a: 12: Pakcage XML can't be opened.|", 4},
      // at its end
      {"1|a: 50: " + S + "|b: 50: " + S + "|", 7},
      {"1|a: 59: The Updates are obsolete or already installed.|b: 50: " + S + "|", 7},
      {"1|a: 50: " + S + "|c: 57: Package installation error happened.|", 10},
      {"1|a: 50: " + S + "|b: 80: This package is not supported by current DRAV provider.|", 10},
      {"1|a: 11: Package download failed.|", 10},
      {"1|: 12: Pakcage XML can't be opened.|", 10},  // a URI ending in "/"
      {"1|a: 50: " + S + "|b: 62: " + R + "|", 10},   // b never reached an outcome
      {"1|a: 0: " + I + "|", 10},                     // nothing was done at all
      {"1|a: 10: Package download completed with no error.|", 10},
      {"1|a: 50: vendor said: 57: none|", 7},  // the first code is the one
      {"1|a.b: 6: 50: x|", 10},                // a code of no meaning
      // not in the format
      {"garbage", -1},
      {"2|a: 50: " + S + "|", -1},
      {"1|a: 50: " + S, -1},  // the last record is cut
      {"1|a: 50: ok|b 50 ok|", -1},
      {"1|a: 5x: y|", -1},
      {"|a: 50: " + S + "|", -1},
  };
  drav::set_running_job(3);
  for (const auto& c : cases) {
    write_file("/tmp/dravstatDRAV-3.txt", c.line);
    int state = -1;
    char text[1024] = {};
    EXPECT_EQ(getDRAVStatus("DRAV-3", &state, text, sizeof text), 0);
    EXPECT_EQ(state, c.state) << c.line;
    EXPECT_EQ(text, c.line);
    EXPECT_EQ(slurp("/tmp/getDRAVStatus.txt"), "begin to record DRAV-3-" + c.line + "\n");
  }
  drav::clear_running_job();
}

// A status file that says its run goes on while no run of this process does it (the
// process was killed mid-run): the job ends in exception, each package that had not
// reached its outcome saying so, and the file is rewritten to match. The running job's
// file is left alone.
TEST(GetDravStatus, InterruptedRunEndsItsJob) {
  const std::string I = "Package Initialization finished successfully";
  const std::string S = "Package installation successfully.";
  const std::string X = std::string("57: ") + drav::kMsgInterrupted;
  const std::string R = std::string("57: ") + drav::kMsgRunInterrupted;
  struct {
    std::string line, ended;
    int state;
  } cases[] = {
      {"0|a: 0: " + I + "|b: 0: " + I + "|", "1|a: " + X + "|b: " + X + "|", 10},
      {"0|a: 50: " + S + "|b: 62: Firmware Package installation is running.|",
       "1|a: 50: " + S + "|b: " + X + "|", 10},
      {"0|a: 15: Asynchronous TFTP transfer|b: 11: Package download failed.|",
       "1|a: " + X + "|b: 11: Package download failed.|", 10},
      {"0|: 10: Package download completed with no error.|", "1|: " + X + "|", 10},
      // every package had its outcome, or none was listed yet: the job itself says the run
      // was interrupted, so it never reads Completed
      {"0|a: 50: " + S + "|b: 59: The Updates are obsolete or already installed.|",
       "1|a: 50: " + S + "|b: 59: The Updates are obsolete or already installed.|DRAV-9: " + R +
           "|",
       10},
      {"0|", "1|DRAV-9: " + R + "|", 10},
      {"0|a: 12: Pakcage XML can't be opened.|", "1|a: 12: Pakcage XML can't be opened.|", 10},
      // not in the format: left as it is
      {"0|a: 5x: y|", "0|a: 5x: y|", -1},
  };
  drav::clear_running_job();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write_file("/tmp/dravstatDRAV-9.txt", c.line);
    for (int read = 0; read < 2; ++read) {
      int state = -1;
      char text[1024] = {};
      getDRAVStatus("DRAV-9", &state, text, sizeof text);
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(text, c.ended);
      EXPECT_EQ(slurp("/tmp/dravstatDRAV-9.txt"), c.ended);
    }
  }

  const std::string going = "0|a: 62: Firmware Package installation is running.|";
  write_file("/tmp/dravstatDRAV-10.txt", going);
  drav::set_running_job(10);
  int state = -1;
  char text[1024] = {};
  getDRAVStatus("DRAV-10", &state, text, sizeof text);
  EXPECT_EQ(state, drav::kJobRunning);
  EXPECT_EQ(slurp("/tmp/dravstatDRAV-10.txt"), going);

  // At load every interrupted run's file is ended, whoever asks; the others stay.
  write_file("/tmp/dravstatDRAV-11.txt", "0|a: 0: " + I + "|");
  write_file("/tmp/dravstatDRAV-12.txt", "1|a: 50: " + S + "|");
  write_file("/tmp/dravstatDRAV-13.txt", "0|a: 10: Package download completed with no error.|");
  drav::end_interrupted_runs();
  EXPECT_EQ(slurp("/tmp/dravstatDRAV-11.txt"), "1|a: " + X + "|");
  EXPECT_EQ(slurp("/tmp/dravstatDRAV-12.txt"), "1|a: 50: " + S + "|");
  EXPECT_EQ(slurp("/tmp/dravstatDRAV-13.txt"), "1|a: " + X + "|");
  EXPECT_EQ(slurp("/tmp/dravstatDRAV-10.txt"), going);
  drav::clear_running_job();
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
