#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "diag_log.h"
#include "settings.h"

namespace {

using orv::Settings;
using orv::SettingsProblem;

TEST(Settings, ParsesKeysValuesCommentsAndBlanks) {
  std::vector<SettingsProblem> problems;
  Settings s = Settings::parse(
      "# comment\n"
      "  broker_port = 5989  \n"
      "\n"
      "fallback_user=admin# trailing comment\n"
      "empty =\n"
      "broker_port = 15989\r\n",
      &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(s.get_or("broker_port", "x"), "15989");  // the later line wins
  EXPECT_EQ(s.get_or("fallback_user", "x"), "admin");
  ASSERT_TRUE(s.get("empty").has_value());
  EXPECT_EQ(*s.get("empty"), "");
  EXPECT_FALSE(s.get("missing").has_value());
  EXPECT_EQ(s.get_or("missing", "dflt"), "dflt");
}

TEST(Settings, MalformedLinesAreReportedByNumberAndIgnored) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {
      {"no equals sign", "no \"=\" in line"},
      {"= value", "malformed key"},
      {"bad key = v", "malformed key"},
      {"k\xff = v", "malformed key"},
  };
  for (const auto& c : cases) {
    std::vector<SettingsProblem> problems;
    Settings s = Settings::parse(std::string("ok = 1\n") + c.line + "\n", &problems);
    ASSERT_EQ(problems.size(), 1u) << c.line;
    EXPECT_EQ(problems[0].line, 2);
    EXPECT_EQ(problems[0].reason, c.reason);
    EXPECT_EQ(s.get_or("ok", ""), "1");
  }
  std::vector<SettingsProblem> problems;
  Settings::parse(std::string("a = ") + std::string(orv::kMaxSettingsLine, 'v') + "\n", &problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].reason, "line too long");
  problems.clear();
  Settings::parse(std::string("a = x\0y\n", 8), &problems);
  ASSERT_EQ(problems.size(), 1u);
}

TEST(Settings, NumbersOutsideTheirRangeFallBack) {
  Settings s = Settings::parse("a = 250\nb = -3\nc = 12x\nd = 99999999999999999999\n");
  EXPECT_EQ(s.get_long("a", 7, 0, 1000), 250);
  EXPECT_EQ(s.get_long("a", 7, 0, 100), 7);
  EXPECT_EQ(s.get_long("b", 7, -10, 10), 7);
  EXPECT_EQ(s.get_long("c", 7, 0, 100), 7);
  EXPECT_EQ(s.get_long("d", 7, 0, 100), 7);
  EXPECT_EQ(s.get_long("none", 7, 0, 100), 7);
}

// Runs inside lab/sandbox: /etc/cim and /tmp are private.
TEST(Settings, LoadsTheFileAndLogsProblemsWithoutValues) {
  ::mkdir("/etc/cim/nuv", 0755);
  std::ofstream(orv::kDiagLogFlag).close();
  std::ofstream(orv::kSettingsFile) << "fallback_password = s3cret\nbroken s3cret\n";
  orv::settings_reload();
  EXPECT_EQ(orv::settings().get_or("fallback_password", ""), "s3cret");
  std::ifstream log(orv::kDiagLogFile);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("line 2 ignored"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  ::unlink(orv::kSettingsFile);
  orv::settings_reload();
  EXPECT_TRUE(orv::settings().empty());
}

}  // namespace
