// The controller account query and the password derivation. Runs in the sandbox: it
// writes the settings file and reads the diagnostic log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "credential.h"
#include "diag_log.h"
#include "fake_driver.h"
#include "settings.h"

namespace {

using ipmitest::FakeDriver;

constexpr char kTestAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void write_settings(const std::string& text) {
  ::mkdir("/etc/cim/nuv", 0755);
  std::ofstream(orv::kSettingsFile) << text;
  orv::settings_reload();
}

std::string read_log() {
  std::ifstream f(orv::kDiagLogFile);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct Credential : ::testing::Test {
  FakeDriver drv;
  char user[9] = {};
  char password[9] = {};
  void SetUp() override {
    write_settings(std::string("password_alphabet = ") + kTestAlphabet + "\n");
    std::ofstream(orv::kDiagLogFlag).flush();
    std::remove(orv::kDiagLogFile);
    drv.install();
  }
  void TearDown() override {
    std::remove(orv::kSettingsFile);
    orv::settings_reload();
  }
};

// Expected passwords worked out by hand from the derivation with kTestAlphabet.
TEST_F(Credential, DerivationTable) {
  struct Case {
    const char* what;
    unsigned char id[8];
    const char* password;
  } cases[] = {
      {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, "00000000"},
      {"small words", {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}, "00030008"},
      // w1 = 0: p2 = 0; p1 = 0x1234 * 0x5678 = 0x06260060 -> 6, 38, 0, 96 % 62 = 34.
      {"zero word", {0x12, 0x34, 0x00, 0x00, 0x56, 0x78, 0x9A, 0xBC}, "6c0Y0000"},
      // p1 = 0x6162 * 0x6465 = 0x2630B3AA, p2 = 0x0063 * 0x6667 = 0x002799D5.
      {"zero byte inside", {'a', 'b', 0x00, 'c', 'd', 'e', 'f', 'g'}, "cmtk0dTR"},
      // 0xFFFF * 0xFFFF = 0xFFFE0001: 255 % 62 = 7, 254 % 62 = 6.
      {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "76017601"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char pw[9] = {};
    ASSERT_EQ(util_pw_gen(c.id, 8, pw, 0), 0);
    EXPECT_STREQ(pw, c.password);
  }
}

TEST_F(Credential, QueryAsksTheDeviceAndDerivesFromAllEightBytes) {
  drv.respond(0x3B, 0x64, {0x00, 'a', 'b', 0x00, 'c', 'd', 'e', 'f', 'g'});
  ASSERT_EQ(util_get_orv_credential(user, password, "/dev/ipmi2"), 0);
  EXPECT_EQ(drv.opened, std::vector<std::string>{"/dev/ipmi2"});
  ASSERT_EQ(drv.sent.size(), 1u);
  EXPECT_EQ(drv.sent[0].netfn, 0x3A);
  EXPECT_EQ(drv.sent[0].cmd, 0x64);
  EXPECT_EQ(drv.sent[0].data_len, 0);
  EXPECT_EQ(drv.closed, std::vector<int>{drv.fd});
  EXPECT_EQ(std::string(user, 8), std::string("ab\0cdefg", 8));
  EXPECT_STREQ(user, "ab");
  EXPECT_STREQ(password, "cmtk0dTR");
  EXPECT_EQ(user[8], 0);
  EXPECT_EQ(password[8], 0);
  EXPECT_EQ(read_log().find("cmtk0dTR"), std::string::npos);
}

TEST_F(Credential, ResponseWithOnlyTheCompletionCode) {
  drv.respond(0x3B, 0x64, {0x00});
  ASSERT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), 0);
  EXPECT_EQ(std::string(user, 9), std::string(9, '\0'));
  EXPECT_STREQ(password, "00000000");
}

TEST_F(Credential, TwoQueriesSendTwoRequests) {
  drv.respond(0x3B, 0x64, {0x00, 'u', 's', 'e', 'r', '0', '0', '0', '1'});
  drv.respond(0x3B, 0x64, {0x00, 'u', 's', 'e', 'r', '0', '0', '0', '2'});
  ASSERT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), 0);
  EXPECT_STREQ(user, "user0001");
  ASSERT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), 0);
  EXPECT_STREQ(user, "user0002");
  EXPECT_EQ(drv.sent.size(), 2u);
  EXPECT_EQ(drv.opened.size(), 2u);
  EXPECT_EQ(drv.closed.size(), 2u);
}

TEST_F(Credential, FailuresLeaveTheBuffersUntouched) {
  const std::string kSendFailed = " util_get_orv_credential  send IPMI cmd failed";
  struct Case {
    const char* what;
    bool fail_open;
    std::vector<unsigned char> answer;  // empty: no answer
    bool logged;
    size_t closes;
  } cases[] = {
      {"device cannot be opened", true, {}, false, 0},
      {"no answer", false, {}, true, 1},
      {"non-zero completion code", false, {0xD4, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'}, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(orv::kDiagLogFile);
    drv.closed.clear();
    drv.queue.clear();
    drv.fail_open = c.fail_open;
    if (!c.answer.empty()) drv.respond(0x3B, 0x64, c.answer);
    EXPECT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), -1);
    EXPECT_EQ(std::string(user, 9), std::string(9, '\0'));
    EXPECT_EQ(std::string(password, 9), std::string(9, '\0'));
    EXPECT_EQ(drv.closed.size(), c.closes);
    const std::string log = read_log();
    if (c.logged) {
      ASSERT_GE(log.size(), 25u);
      EXPECT_EQ(log.substr(24), " " + kSendFailed + "\n");
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_F(Credential, MissingOrInvalidAlphabetFailsTheQueryWithADiagnostic) {
  struct Case {
    const char* what;
    std::string settings;
    const char* reason;
  } cases[] = {
      {"missing", "fallback_user = x\n", "no password alphabet configured"},
      {"empty", "password_alphabet =\n", "no password alphabet configured"},
      {"61 characters", std::string("password_alphabet = ") + (kTestAlphabet + 1) + "\n",
       "has 61 characters, not 62"},
      {"a character twice",
       "password_alphabet = 00123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy\n",
       "character 2 repeats an earlier one"},
      {"not a letter or digit",
       "password_alphabet = 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy-\n",
       "character 62 is not a digit or a Latin letter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_settings(c.settings);
    std::remove(orv::kDiagLogFile);
    drv.opened.clear();
    drv.respond(0x3B, 0x64, {0x00, 'u', 's', 'e', 'r', '0', '0', '0', '1'});
    EXPECT_EQ(util_get_orv_credential(user, password, "/dev/ipmi0"), -1);
    EXPECT_STREQ(user, "");
    EXPECT_TRUE(drv.opened.empty()) << "no request without a way to derive the password";
    EXPECT_NE(read_log().find(c.reason), std::string::npos) << read_log();
    char pw[9] = {};
    const unsigned char id[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(util_pw_gen(id, 8, pw, 0), -1);
    EXPECT_STREQ(pw, "");
    drv.queue.clear();
  }
}

}  // namespace
