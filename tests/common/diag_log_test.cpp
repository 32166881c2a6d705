// Runs inside lab/sandbox: /tmp is private.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diag_log.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class DiagLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unlink(orv::kDiagLogFile);
    ::unlink(orv::kDiagLogFlag);
  }
};

TEST_F(DiagLog, WritesNothingWithoutTheFlagFile) {
  orv_log("hello %d", 1);
  EXPECT_NE(::access(orv::kDiagLogFile, F_OK), 0);
}

TEST_F(DiagLog, AppendsStampBlankMessageLineFeed) {
  std::ofstream(orv::kDiagLogFlag).close();
  orv_log("Get ORV schema: status is %s ", "ready");
  orv_log("second");
  std::string text = slurp(orv::kDiagLogFile);
  // "Www Mmm dd hh:mm:ss yyyy" is 24 characters.
  std::regex line(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} "
      "Get ORV schema: status is ready \n"
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} second\n");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(DiagLog, LongMessageIsCutNotOverflowed) {
  std::ofstream(orv::kDiagLogFlag).close();
  std::string big(3 * orv::kDiagLogMaxMessage, 'x');
  orv_log("%s", big.c_str());
  std::string text = slurp(orv::kDiagLogFile);
  EXPECT_EQ(text.size(), 25u + orv::kDiagLogMaxMessage + 1u);
}

TEST_F(DiagLog, FailedOpenDropsTheLine) {
  std::ofstream(orv::kDiagLogFlag).close();
  ASSERT_EQ(::mkdir(orv::kDiagLogFile, 0755), 0);  // a directory cannot be opened "a+"
  orv_log("dropped");
  ::rmdir(orv::kDiagLogFile);
  orv_log("kept");
  EXPECT_NE(slurp(orv::kDiagLogFile).find("kept\n"), std::string::npos);
  EXPECT_EQ(slurp(orv::kDiagLogFile).find("dropped"), std::string::npos);
}

TEST_F(DiagLog, CapturedMessagesAreWrittenWhenReplayed) {
  std::ofstream(orv::kDiagLogFlag).close();
  std::vector<std::string> early, inner;
  {
    orv::LogCapture capture(early);
    orv_log("ahead %d", 1);
    {
      orv::LogCapture nested(inner);
      orv_log("nested");
    }
    orv_log("ahead %d", 2);
  }
  orv_log("now");
  orv::replay_log(early);
  EXPECT_EQ(early, (std::vector<std::string>{"ahead 1", "ahead 2"}));
  EXPECT_EQ(inner, (std::vector<std::string>{"nested"}));
  std::string text = slurp(orv::kDiagLogFile);
  std::regex lines("(.{24} now\n)(.{24} ahead 1\n)(.{24} ahead 2\n)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

}  // namespace
