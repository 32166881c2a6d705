// Discovery against the virtual controller over the lab's links. Runs inside
// `lab/sandbox --net`.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag_log_lines.h"
#include "diag_log.h"
#include "orv_discovery.h"
#include "settings.h"
#include "slp_lab.h"

namespace {

using slplab::Orvsim;

class DiscoveryLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(slplab::run(slplab::kNet + " up"));
    slplab::write_settings();
    orv::settings_reload();
  }
  static void TearDownTestSuite() { slplab::run(slplab::kNet + " down"); }
  void SetUp() override {
    ::unlink(orv::kDiagLogFile);
    std::ofstream(orv::kDiagLogFlag).close();
  }
};

using orvtest::log_messages;

struct Expect {
  int rc;
  const char* addr;
  const char* http;  // what the caller's buffer holds afterwards ("untouched" if left)
  const char* https;
};

struct Case {
  const char* name;
  std::string scenario;
  const char* bind;  // null: the default address
  Expect want;
};

// A scenario of lab/scenarios by its short name.
std::string F(const char* name) {
  std::ifstream f(std::string(ORV_SOURCE_DIR "/lab/scenarios/slp-") + name + ".conf");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"first generation", F("gen1"), nullptr, {0, "169.254.95.118", "5988", "5989"}},
      {"second generation only", F("gen2"), nullptr, {0, "169.254.95.118", "5988", "5989"}},
      {"both generations: the first answers",
       F("both") + "https_port = 15989\n",
       "169.254.95.101",
       {0, "169.254.95.118", "5988", "15989"}},
      {"the last link-local URL wins", F("urls"), nullptr, {0, "169.254.95.200", "5988", "5989"}},
      {"a first-generation URL without 169.254 leads to the second type",
       "[slp]\n"
       "url = service:management-hardware.NUV:orvunit://10.0.0.5\n"
       "url = service:management-hardware.NUV:orvunit2://{addr}\n",
       nullptr,
       {0, "169.254.95.118", "5988", "5989"}},
      {"only the HTTPS port", F("https-only"), nullptr, {0, "169.254.95.118", "", "5989"}},
      {"only the HTTP port, second form",
       F("gen2") + "https_port = none\n",
       nullptr,
       {0, "169.254.95.118", "5988", ""}},
      {"no ports: the address stays",
       F("no-ports"),
       nullptr,
       {-1, "169.254.95.118", "untouched", "untouched"}},
      {"silence", F("silent"), nullptr, {-1, "", "untouched", "untouched"}},
      {"broken replies are dropped, the good one counts",
       F("malformed"),
       nullptr,
       {0, "169.254.95.118", "5988", "5989"}},
      {"only broken replies", F("malformed-only"), nullptr, {-1, "", "untouched", "untouched"}},
      {"a slow answer", F("slow"), nullptr, {0, "169.254.95.118", "5988", "5989"}},
      {"another link", F("gen1"), "169.254.96.101", {0, "169.254.96.118", "5988", "5989"}},
      {"the controller serves only another link",
       "[slp]\nlinks = 169.254.96.118\n",
       nullptr,
       {-1, "", "untouched", "untouched"}},
      {"no interface has the bind address",
       F("gen1"),
       "169.254.99.101",
       {-1, "", "untouched", "untouched"}},
  };
  return all;
}

TEST_F(DiscoveryLab, FindsAddressAndPortsForEachScenario) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Orvsim sim(c.scenario);
    ASSERT_TRUE(sim.up());
    char addr[20] = "junk";
    char http[20] = "untouched";
    char https[20] = "untouched";
    EXPECT_EQ(util_init_slp_discovery(c.bind, addr, sizeof addr, http, sizeof http, https),
              c.want.rc);
    EXPECT_STREQ(addr, c.want.addr);
    EXPECT_STREQ(http, c.want.http);
    EXPECT_STREQ(https, c.want.https);
  }
}

TEST_F(DiscoveryLab, LogsEveryCallbackOfAFirstGenerationDiscovery) {
  Orvsim sim("[slp]\n");
  ASSERT_TRUE(sim.up());
  char addr[20], http[20], https[20];
  ASSERT_EQ(util_init_slp_discovery(nullptr, addr, 20, http, 20, https), 0);
  const std::vector<std::string> want = {
      "util_slp_srv_callback  service:management-hardware.NUV:orvunit://169.254.95.118",
      "util_slp_srv_callback  (null)",
      "util_attr_callback attrlist (model=orv),(cimxml-port-https=5989),(cimxml-port-http=5988)",
      "util_attr_callback  out is 5989  ,5988",
      "util_attr_callback attrlist (null)",
  };
  EXPECT_EQ(log_messages(), want);
}

TEST_F(DiscoveryLab, ResultsAreCutToTheCallersBuffers) {
  Orvsim sim(
      "[slp]\nurl = service:management-hardware.NUV:orvunit://{addr}/cim-xml-endpoint\n"
      "https_port = 1234567890123\n");
  ASSERT_TRUE(sim.up());
  char addr[20], http[20], https[8];
  ASSERT_EQ(util_init_slp_discovery(nullptr, addr, sizeof addr, http, sizeof https, https), 0);
  EXPECT_STREQ(addr, "169.254.95.118/cim-");
  EXPECT_STREQ(https, "1234567");
  EXPECT_STREQ(http, "5988");
}

TEST_F(DiscoveryLab, AReplyTooLargeForADatagramArrivesWhole) {
  // 40 URLs do not fit one datagram: the last ones come over TCP, and the last wins.
  std::string scenario = "[slp]\n";
  for (int i = 0; i < 40; ++i)
    scenario += "url = service:management-hardware.NUV:orvunit://169.254.95." +
                std::to_string(100 + i) + "\n";
  Orvsim sim(scenario);
  ASSERT_TRUE(sim.up());
  char addr[20];
  ASSERT_EQ(util_orv_addr_slp_discovery("169.254.95.101", addr, sizeof addr), 0);
  EXPECT_STREQ(addr, "169.254.95.139");
  int reported = 0;
  for (const auto& l : log_messages())
    reported += l.find("orvunit://169.254.95.1") != std::string::npos;
  EXPECT_EQ(reported, 40);
}

TEST_F(DiscoveryLab, AReplyTooLargeForADatagramWithoutTcpGivesWhatFitted) {
  std::string scenario = "[slp]\ntcp = no\n";
  for (int i = 0; i < 40; ++i)
    scenario += "url = service:management-hardware.NUV:orvunit://169.254.95." +
                std::to_string(100 + i) + "\n";
  Orvsim sim(scenario);
  ASSERT_TRUE(sim.up());
  char addr[20] = "";
  ASSERT_EQ(util_orv_addr_slp_discovery("169.254.95.101", addr, sizeof addr), 0);
  int reported = 0;
  for (const auto& l : log_messages())
    reported += l.find("orvunit://169.254.95.1") != std::string::npos;
  EXPECT_GT(reported, 0);
  EXPECT_LT(reported, 40);
  EXPECT_EQ(std::string(addr), "169.254.95." + std::to_string(100 + reported - 1));
}

TEST_F(DiscoveryLab, AddressOnlyDiscoveryMakesNoAttributeQuery) {
  Orvsim sim("[slp]\ngenerations = 2\nhttp_port = none\nhttps_port = none\n");
  ASSERT_TRUE(sim.up());
  char addr[20] = "";
  ASSERT_EQ(util_orv_addr_slp_discovery("169.254.97.101", addr, sizeof addr), 0);
  EXPECT_STREQ(addr, "169.254.97.118");
  const auto lines = log_messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "slp orv ip is  169.254.97.118");
  for (const auto& l : lines) EXPECT_EQ(l.find("util_attr_callback"), std::string::npos) << l;

  EXPECT_EQ(util_orv_addr_slp_discovery(nullptr, addr, sizeof addr), -1);
  EXPECT_EQ(util_orv_addr_slp_discovery("not-an-address", addr, sizeof addr), -1);
}

TEST_F(DiscoveryLab, NoBindAddressMeansTheFirstLinksHostAddress) {
  // The host's own multicast route leads out of link 1: the discovery still asks on the
  // interface that has 169.254.95.101, and finds nothing once no interface has it.
  ASSERT_TRUE(slplab::run("ip route add 224.0.0.0/4 dev vusb1"));
  struct Restore {
    ~Restore() {
      slplab::run("ip route del 224.0.0.0/4 dev vusb1");
      slplab::run(slplab::kNet + " addr vusb0 169.254.95.101/24");
    }
  } restore;
  Orvsim sim("[slp]\n");
  ASSERT_TRUE(sim.up());
  char addr[20], http[20], https[20];
  EXPECT_EQ(util_init_slp_discovery(nullptr, addr, sizeof addr, http, sizeof http, https), 0);
  EXPECT_STREQ(addr, "169.254.95.118");
  ASSERT_TRUE(slplab::run(slplab::kNet + " addr vusb0 169.254.95.102/24"));
  EXPECT_EQ(util_init_slp_discovery(nullptr, addr, sizeof addr, http, sizeof http, https), -1);
  EXPECT_STREQ(addr, "");
}

TEST_F(DiscoveryLab, FindsTheControllerFromTheSearchAddress) {
  // While the controller is searched, the host side carries 169.254.30.(30+n)/16.
  ASSERT_TRUE(slplab::run(slplab::kNet + " addr vusb2 169.254.30.32/16"));
  Orvsim sim("[slp]\n");
  ASSERT_TRUE(sim.up());
  char addr[20] = "";
  EXPECT_EQ(util_orv_addr_slp_discovery("169.254.30.32", addr, sizeof addr), 0);
  EXPECT_STREQ(addr, "169.254.97.118");
  ASSERT_TRUE(slplab::run(slplab::kNet + " addr vusb2 169.254.97.101/24"));
}

}  // namespace
