// Runs inside lab/sandbox: the diagnostic log is checked in the private /tmp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag_log_lines.h"
#include "diag_log.h"
#include "orv_discovery.h"
#include "settings.h"
#include "slp_timing.h"

namespace {

using orvtest::log_messages;

class Callbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unlink(orv::kDiagLogFile);
    std::ofstream(orv::kDiagLogFlag).close();
  }
};

struct PortCase {
  const char* list;
  const char* https;
  const char* http;
};

void expect_ports(SLPAttrCallback cb, const std::vector<PortCase>& cases) {
  for (const auto& c : cases) {
    port_schema p;
    std::memset(&p, 0, sizeof p);
    EXPECT_EQ(cb(nullptr, c.list, SLP_OK, &p), SLP_TRUE);
    EXPECT_STREQ(p.https_port, c.https) << c.list;
    EXPECT_STREQ(p.http_port, c.http) << c.list;
  }
}

TEST_F(Callbacks, FirstFormTakesTextBetweenEqualsAndParenthesis) {
  expect_ports(util_attr_callback,
               {
                   {"(cimxml-port-https=5989),(cimxml-port-http=5988)", "5989", "5988"},
                   {"(cimxml-port-http=5988),(cimxml-port-https=5989)", "5989", "5988"},
                   {"(model=x),(cimxml-port-https=15989)", "15989", ""},
                   {"(cimxml-port-http=80)", "", "80"},
                   // The HTTP name inside the HTTPS name is passed over.
                   {"(cimxml-port-https=443)", "443", ""},
                   {"(cimxml-port-https=443),(cimxml-port-https=1)", "443", ""},
                   // Delimiters out of order or missing: the field stays as it was.
                   {"(cimxml-port-https)=5989", "", ""},
                   {"(cimxml-port-https=5989", "", ""},
                   {"cimxml-port-http", "", ""},
                   // A value that does not fit 20 bytes with its terminator is not taken.
                   {"(cimxml-port-https=1234567890123456789)", "1234567890123456789", ""},
                   {"(cimxml-port-https=12345678901234567890)", "", ""},
                   {"(cimxml-port-https=)", "", ""},
                   // Second-form names are not first-form names.
                   {"(cimxml-https=tcp:5989:tls),(cimxml-http=tcp:5988:plain)", "", ""},
               });
}

TEST_F(Callbacks, SecondFormTakesTextBetweenTwoColons) {
  expect_ports(util_attr_callback_2,
               {
                   {"(cimxml-https=tcp:5989:tls),(cimxml-http=tcp:5988:plain)", "5989", "5988"},
                   {"(cimxml-http=:8080:),(cimxml-https=:8443:)", "8443", "8080"},
                   {"(cimxml-https=tcp:5989:tls)", "5989", ""},
                   {"(cimxml-https=tcp:5989)", "", ""},
                   {"(cimxml-https=5989)", "", ""},
                   {"(cimxml-https=a:12345678901234567890:b)", "", ""},
                   // The first form's names hold the second form's ("cimxml-port-https" does not).
                   {"(cimxml-port-https=5989)", "", ""},
               });
}

TEST_F(Callbacks, AttributeCallbackIgnoresErrorsAndLogs) {
  port_schema p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.http_port, "old");
  util_attr_callback(nullptr, "(cimxml-port-https=5989),(cimxml-port-http=5988)", SLP_NETWORK_ERROR,
                     &p);
  EXPECT_STREQ(p.http_port, "old");
  EXPECT_STREQ(p.https_port, "");
  util_attr_callback_2(nullptr, "(cimxml-https=tcp:5989:tls)", SLP_LAST_CALL, &p);
  EXPECT_STREQ(p.https_port, "5989");
  util_attr_callback(nullptr, nullptr, SLP_LAST_CALL, &p);

  const std::vector<std::string> want = {
      "util_attr_callback attrlist (cimxml-port-https=5989),(cimxml-port-http=5988)",
      "util_attr_callback  out is   ,old",
      "util_attr_callback attrlist (cimxml-https=tcp:5989:tls)",
      "util_attr_callback  out is 5989  ,old",
      "util_attr_callback attrlist (null)",
  };
  EXPECT_EQ(log_messages(), want);
}

TEST_F(Callbacks, ServiceCallbackKeepsTheLastLinkLocalUrlThatFits) {
  char url[100] = {};
  const std::string too_long = "service:x://169.254.95.118/" + std::string(80, 'p');
  struct Step {
    const char* url;
    SLPError err;
    const char* kept;
  } steps[] = {
      {"service:management-hardware.NUV:orvunit://169.254.95.118", SLP_OK,
       "service:management-hardware.NUV:orvunit://169.254.95.118"},
      {"service:management-hardware.NUV:orvunit://10.0.0.7", SLP_OK,
       "service:management-hardware.NUV:orvunit://169.254.95.118"},
      {"service:management-hardware.NUV:orvunit://169.254.96.118", SLP_LAST_CALL,
       "service:management-hardware.NUV:orvunit://169.254.96.118"},
      {"service:management-hardware.NUV:orvunit://169.254.97.118", SLP_NETWORK_TIMED_OUT,
       "service:management-hardware.NUV:orvunit://169.254.96.118"},
      {too_long.c_str(), SLP_OK, "service:management-hardware.NUV:orvunit://169.254.96.118"},
      {nullptr, SLP_LAST_CALL, "service:management-hardware.NUV:orvunit://169.254.96.118"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(util_slp_srv_callback(nullptr, s.url, 65535, s.err, url), SLP_TRUE);
    EXPECT_STREQ(url, s.kept);
  }
  // A URL of exactly 99 characters fits with its terminator.
  const std::string fits = "service:x://169.254.95.118/" + std::string(99 - 27, 'q');
  ASSERT_EQ(fits.size(), 99u);
  util_slp_srv_callback(nullptr, fits.c_str(), 1, SLP_OK, url);
  EXPECT_EQ(std::string(url), fits);

  const auto lines = log_messages();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0],
            "util_slp_srv_callback  service:management-hardware.NUV:orvunit://169.254.95.118");
  EXPECT_EQ(lines[5], "util_slp_srv_callback  (null)");
}

TEST(DiscoveryTiming, ComesFromTheSettingsFile) {
  struct {
    const char* text;
    int wait, max_wait;
  } cases[] = {
      {"slp_wait_ms = 70\nslp_max_wait_ms = 900\n", 70, 900},
      {"", orv_slp::kDefaultWaitMs, orv_slp::kDefaultMaxWaitMs},
      {"slp_wait_ms = soon\nslp_max_wait_ms = -5\n", orv_slp::kDefaultWaitMs,
       orv_slp::kDefaultMaxWaitMs},
  };
  ASSERT_EQ(std::system("mkdir -p /etc/cim/nuv"), 0);
  for (const auto& c : cases) {
    std::ofstream(orv::kSettingsFile) << c.text;
    orv::settings_reload();
    char addr[20];
    // No interface has this address: the discovery fails before anything is sent.
    EXPECT_EQ(util_orv_addr_slp_discovery("192.0.2.1", addr, sizeof addr), -1);
    EXPECT_EQ(orv_slp::timing().wait_ms, c.wait) << c.text;
    EXPECT_EQ(orv_slp::timing().max_wait_ms, c.max_wait) << c.text;
  }
}

}  // namespace
