// Choosing and caching the controller connection, against the virtual controller on
// the link addresses (aliases on the sandbox's loopback). The credential query and the
// SLP discovery are replaced by recorders; the CIM side is real.
#include "orv_cimom_connect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bounded_copy.h"
#include "host.h"
#include "orvsim_process.h"
#include "settings.h"

namespace {

using orvtest::Orvsim;
using orvtest::read_text;

const char kReqLog[] = "/tmp/cim-requests.log";
const char kBind0[] = "169.254.95.101";

std::time_t g_now = 1000000;
std::time_t fake_now() { return g_now; }

int g_cred_calls = 0;
bool g_cred_ok = true;
int fake_credential(char* user, char* password, const char*) {
  ++g_cred_calls;
  if (!g_cred_ok) return -1;
  std::strcpy(user, orvtest::kUser);
  std::string pw = orvtest::lab_password();
  std::memcpy(password, pw.data(), 8);
  return 0;
}

int g_slp_calls = 0;
std::string g_slp_addr, g_slp_http, g_slp_https;  // empty address: discovery fails
int fake_discovery(const char*, char* addr, int addr_size, char* http_port, int port_size,
                   char* https_port) {
  ++g_slp_calls;
  addr[0] = '\0';
  if (g_slp_addr.empty()) return -1;
  orv::copy_bounded(addr, addr_size, g_slp_addr);
  orv::copy_bounded(http_port, port_size, g_slp_http);
  orv::copy_bounded(https_port, port_size, g_slp_https);
  return 0;
}

int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// The lab settings; without the fallback account or without the trust anchor.
void write_settings(bool with_fallback, bool with_ca = true) {
  std::string conf = read_text(std::string(ORV_SOURCE_DIR) + "/lab/etc/orv.conf");
  std::string out;
  std::size_t pos = 0;
  while (pos < conf.size()) {
    std::size_t e = conf.find('\n', pos);
    std::string line = conf.substr(pos, e == std::string::npos ? std::string::npos : e - pos + 1);
    if ((with_fallback || line.rfind("fallback_", 0) != 0) &&
        (with_ca || line.rfind("orv_ca_file", 0) != 0))
      out += line;
    pos = e == std::string::npos ? conf.size() : e + 1;
  }
  conf = out;
  std::ofstream("/etc/cim/nuv/orv.conf") << conf;
  orv::settings_reload();
}

class OrvConnect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(
        std::system("ip addr add 169.254.95.118/32 dev lo && ip addr add 169.254.96.118/32 dev lo"),
        0);
    orvtest::make_certs();
  }
  void SetUp() override {
    write_settings(true);
    std::ofstream("/tmp/NUVORVLOG").flush();
    std::ofstream("/tmp/NUVORVLog.log", std::ios::trunc).flush();
    std::ofstream(kReqLog, std::ios::trunc).flush();
    std::memset(orv_conn_data, 0, sizeof orv_conn_data);
    orv::host().now = fake_now;
    orv::host().credential = fake_credential;
    orv::host().slp_discovery = fake_discovery;
    g_cred_calls = g_slp_calls = 0;
    g_cred_ok = true;
    g_slp_addr = g_slp_http = g_slp_https = "";
  }
  void TearDown() override { orv::reset_host(); }
  // The controller on addr with the given [cim] lines.
  bool controller(const std::string& addr, const std::string& extra) {
    return sim_.start(
        orvtest::scenario_head("listen = " + addr + "\nrequest_log = " + kReqLog + "\n" + extra));
  }
  // A connection for link 0; checks that the client works when it should.
  void connect(bool expect_working = true) {
    CMPIStatus st;
    CMCIClient* cl = util_cmciConnect(kBind0, "/dev/ipmi0", &st);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    if (st.msg) CMRelease(st.msg);
    if (expect_working) {
      CMPIObjectPath* op = newCMPIObjectPath("root/interop", "CIM_Namespace", nullptr);
      CMPIEnumeration* en = cl->ft->enumInstanceNames(cl, op, &st);
      EXPECT_EQ(st.rc, CMPI_RC_OK);
      if (st.msg) CMRelease(st.msg);
      if (en) CMRelease(en);
      CMRelease(op);
    }
    cl->ft->release(cl);
  }
  void expect_slot(const char* addr, const char* port, const char* scheme) {
    EXPECT_STREQ(orv_conn_data[0].orv_addr, addr);
    EXPECT_STREQ(orv_conn_data[0].orv_port, port);
    EXPECT_STREQ(orv_conn_data[0].schema, scheme);
  }
  std::string diag_log() { return read_text("/tmp/NUVORVLog.log"); }
  Orvsim sim_;
};

TEST_F(OrvConnect, HttpsOn5989IsChosenWhenItAnswers) {
  ASSERT_TRUE(controller("169.254.95.118", ""));
  connect();
  expect_slot("169.254.95.118", "5989", "https");
  EXPECT_EQ(orv_conn_data[0].is_inited, 1);
  EXPECT_EQ(orv_conn_data[0].time_stamp, g_now);
  EXPECT_EQ(g_slp_calls, 0);
  std::string log = diag_log();
  EXPECT_NE(log.find("check_schema : it is ok 169.254.95.118:orvadmin:5989:https "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("orv_cimom_connect : client  169.254.95.118, https,5989,orvadmin"),
            std::string::npos);
  EXPECT_EQ(log.find(orvtest::lab_password()), std::string::npos) << "the password reached the log";
}

TEST_F(OrvConnect, OnlyHttpOn5988) {
  write_settings(true, false);
  ASSERT_TRUE(controller("169.254.95.118", "https = 0\n"));
  connect();
  expect_slot("169.254.95.118", "5988", "http");
  EXPECT_EQ(count_lines(diag_log(), "check_schema:enter "), 2);
  EXPECT_EQ(g_slp_calls, 0);
}

TEST_F(OrvConnect, SlpAdvertisedHttpsPortOnTheDiscoveredAddress) {
  ASSERT_TRUE(controller("169.254.96.118", "http = 0\nhttps_port = 15989\n"));
  g_slp_addr = "169.254.96.118";
  g_slp_http = "15988";
  g_slp_https = "15989";
  connect();
  expect_slot("169.254.96.118", "15989", "https");
  EXPECT_EQ(g_slp_calls, 1);
}

TEST_F(OrvConnect, SlpHttpPortIsTakenWithoutAProbe) {
  write_settings(true, false);
  ASSERT_TRUE(controller("169.254.96.118", "https = 0\nhttp_port = 15988\n"));
  g_slp_addr = "169.254.96.118";
  g_slp_http = "15988";
  connect(false);
  expect_slot("169.254.96.118", "15988", "http");
  EXPECT_EQ(read_text(kReqLog), "") << "row 5 must not probe";
  const std::string log = diag_log();
  EXPECT_EQ(count_lines(log, "check_schema:enter "), 2);
  // Another address than the link's: said before the login goes there.
  EXPECT_NE(log.find("controller: SLP reports the address 169.254.96.118, not the link's "
                     "controller address 169.254.95.118; the login goes to it"),
            std::string::npos)
      << log;
}

TEST_F(OrvConnect, EverythingSilentStillGivesAnHttpClient) {
  write_settings(true, false);
  connect(false);
  expect_slot("169.254.95.118", "5988", "http");
  EXPECT_EQ(orv_conn_data[0].is_inited, 1);
  EXPECT_EQ(g_slp_calls, 1);
}

TEST_F(OrvConnect, CacheHoldsForLessThan120SecondsFromTheFreshConnection) {
  ASSERT_TRUE(controller("169.254.95.118", ""));
  const std::time_t t0 = g_now;
  connect(false);
  ASSERT_EQ(g_cred_calls, 1);
  const int probes = count_lines(read_text(kReqLog), "CIM_SoftwareIdentity");
  ASSERT_EQ(probes, 1);

  for (std::time_t later : {t0 + 1, t0 + 119}) {
    g_now = later;
    connect(false);
    EXPECT_EQ(g_cred_calls, 1) << "reuse at +" << later - t0 << " asked for the account";
    EXPECT_EQ(count_lines(read_text(kReqLog), "CIM_SoftwareIdentity"), probes) << "reuse probed";
    EXPECT_EQ(orv_conn_data[0].time_stamp, t0) << "reuse renewed the time stamp";
  }
  g_now = t0 + 120;
  connect(false);
  EXPECT_EQ(g_cred_calls, 2);
  EXPECT_EQ(count_lines(read_text(kReqLog), "CIM_SoftwareIdentity"), probes + 1);
  EXPECT_EQ(orv_conn_data[0].time_stamp, t0 + 120);

  // A clock that went back is no reason to trust the cache.
  g_now = t0;
  connect(false);
  EXPECT_EQ(g_cred_calls, 3);
}

TEST_F(OrvConnect, FailedCredentialQueryUsesTheFallbackAccount) {
  write_settings(true, false);
  ASSERT_TRUE(controller("169.254.95.118", ""));
  g_cred_ok = false;
  connect(false);
  // The lab controller does not know the fallback account: the probes are refused.
  expect_slot("169.254.95.118", "5988", "http");
  EXPECT_STREQ(orv_conn_data[0].orv_userid, "labfallb");
  std::string reqs = read_text(kReqLog);
  // Without the trust anchor the HTTPS probe stops at the certificate check.
  EXPECT_EQ(count_lines(reqs, "https labfallb"), 0) << reqs;
  EXPECT_EQ(count_lines(reqs, "http labfallb (refused)"), 1) << reqs;
  std::string log = diag_log();
  EXPECT_NE(log.find("orv_cimom_connect : util_get_orv_credential  failed "), std::string::npos);
  EXPECT_NE(log.find("fallback account longer than 8 characters"), std::string::npos);
  EXPECT_EQ(log.find("labfallback-pw"), std::string::npos);
}

TEST_F(OrvConnect, NoFallbackConfiguredMeansAnEmptyAccount) {
  write_settings(false, false);
  g_cred_ok = false;
  connect(false);
  EXPECT_STREQ(orv_conn_data[0].orv_userid, "");
  EXPECT_STREQ(orv_conn_data[0].orv_password, "");
  EXPECT_NE(diag_log().find("no fallback account in the settings"), std::string::npos);
}

// With a trust anchor, whatever fails over HTTPS, nothing goes over plain HTTP: no probe,
// no client, and the slot's login is wiped.
TEST_F(OrvConnect, WithATrustAnchorNoHttpIsEverTried) {
  const struct {
    const char* name;
    const char* controller;  // [cim] lines; null: nobody listens
    const char* slp_addr;    // "": discovery fails
    const char* slp_https;
    const char* reason;  // in the diagnostic log after the probe's last line
  } cases[] = {
      {"5989 closed, 5988 open", "https = 0\n", "", "", "Couldn't connect to server"},
      {"certificate of another CA", "cert = /tmp/lab-tls/foreign.pem\nkey = /tmp/lab-tls/foreign.key\n",
       "", "", "SSL certificate problem"},
      {"401 over verified HTTPS", "fault = wrong-login\n", "", "", "HTTP 401"},
      {"SLP names another address with HTTP only", "https = 0\n", "169.254.96.118", "",
       "Couldn't connect to server"},
      {"silent controller, no SLP", nullptr, "", "", "Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.controller) {
      ASSERT_TRUE(controller("0.0.0.0", c.controller));
    }
    g_slp_addr = c.slp_addr;
    g_slp_http = "5988";
    g_slp_https = c.slp_https;
    CMPIStatus st{CMPI_RC_OK, nullptr};
    EXPECT_EQ(util_cmciConnect(kBind0, "/dev/ipmi0", &st), nullptr);
    EXPECT_NE(st.rc, CMPI_RC_OK);
    if (st.msg) CMRelease(st.msg);
    EXPECT_STREQ(orv_conn_data[0].schema, "");
    EXPECT_STREQ(orv_conn_data[0].orv_port, "");
    EXPECT_STREQ(orv_conn_data[0].orv_password, "");
    EXPECT_EQ(orv_conn_data[0].is_inited, 0);
    const std::string reqs = read_text(kReqLog);
    EXPECT_EQ(reqs.find("http "), std::string::npos) << reqs;
    const std::string log = diag_log();
    const std::size_t out = log.find("check_schema : out   000000");
    ASSERT_NE(out, std::string::npos) << log;
    const std::size_t next = log.find('\n', out) + 1;
    EXPECT_NE(log.find("check_schema : https to 169.254.95.118:5989 failed: ", next),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(c.reason, next), std::string::npos) << log;
    EXPECT_NE(log.find("plain HTTP is not used while orv_ca_file is set"), std::string::npos);
    EXPECT_EQ(log.find("5988"), std::string::npos) << log;
    sim_.stop();
  }
}

TEST_F(OrvConnect, UnknownBindAddressLeavesTheStatusAlone) {
  for (const char* bind : {"169.254.95.102", "127.0.0.1", ""}) {
    CMPIStatus st{CMPI_RC_ERR_METHOD_NOT_FOUND, nullptr};  // a value no path here sets
    EXPECT_EQ(util_cmciConnect(bind, "/dev/ipmi0", &st), nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_METHOD_NOT_FOUND);
  }
  EXPECT_EQ(util_cmciConnect(nullptr, "/dev/ipmi0", nullptr), nullptr);
  EXPECT_EQ(g_cred_calls, 0);
}

}  // namespace
