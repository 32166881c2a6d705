// The SLP user agent's interface against the virtual controller. Runs inside
// `lab/sandbox --net`.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "slp.h"
#include "slp_lab.h"
#include "slp_timing.h"

namespace {

struct Call {
  std::string result;  // "(null)" for a null text
  SLPError err;
};

SLPBoolean record_url(SLPHandle, const char* url, unsigned short, SLPError err, void* cookie) {
  static_cast<std::vector<Call>*>(cookie)->push_back({url ? url : "(null)", err});
  return SLP_TRUE;
}

SLPBoolean first_url_only(SLPHandle, const char* url, unsigned short, SLPError err, void* cookie) {
  static_cast<std::vector<Call>*>(cookie)->push_back({url ? url : "(null)", err});
  return SLP_FALSE;
}

SLPBoolean record_attrs(SLPHandle, const char* attrs, SLPError err, void* cookie) {
  static_cast<std::vector<Call>*>(cookie)->push_back({attrs ? attrs : "(null)", err});
  return SLP_TRUE;
}

const char kGen1[] = "management-hardware.NUV:orvunit";

class SlpUserAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(slplab::run(slplab::kNet + " up 2"));
    orv_slp::set_timing(100, 600);
  }
  static void TearDownTestSuite() { slplab::run(slplab::kNet + " down"); }
  void SetUp() override { ASSERT_EQ(SLPOpen("", SLP_FALSE, &h_), SLP_OK); }
  void TearDown() override { SLPClose(h_); }
  SLPHandle h_ = nullptr;
};

TEST_F(SlpUserAgent, OpenRefusesAsynchronousHandlesAndBadArguments) {
  SLPHandle h = reinterpret_cast<SLPHandle>(1);
  EXPECT_EQ(SLPOpen("", SLP_TRUE, &h), SLP_NOT_IMPLEMENTED);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(SLPOpen("en\"; x", SLP_FALSE, &h), SLP_PARAMETER_BAD);
  EXPECT_EQ(SLPOpen("", SLP_FALSE, nullptr), SLP_PARAMETER_BAD);
  EXPECT_EQ(SLPAssociateIFList(h_, "eth0"), SLP_PARAMETER_BAD);
  EXPECT_EQ(SLPAssociateIFList(h_, nullptr), SLP_PARAMETER_BAD);
  std::vector<Call> calls;
  EXPECT_EQ(SLPFindSrvs(h_, "", "", "", record_url, &calls), SLP_PARAMETER_BAD);
  EXPECT_EQ(SLPFindSrvs(nullptr, kGen1, "", "", record_url, &calls), SLP_PARAMETER_BAD);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SlpUserAgent, EveryResultOnceThenOneLastCall) {
  slplab::Orvsim sim(
      "[slp]\ngenerations = 1,2\n"
      "url = service:management-hardware.NUV:orvunit://{addr}\n"
      "url = service:management-hardware.NUV:orvunit://{addr}/second\n"
      "url = service:management-hardware.NUV:orvunit2://{addr}\n");
  ASSERT_TRUE(sim.up());
  ASSERT_EQ(SLPAssociateIFList(h_, "169.254.96.101"), SLP_OK);
  std::vector<Call> calls;
  ASSERT_EQ(SLPFindSrvs(h_, kGen1, "", "", record_url, &calls), SLP_OK);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].result, "service:management-hardware.NUV:orvunit://169.254.96.118");
  EXPECT_EQ(calls[1].result, "service:management-hardware.NUV:orvunit://169.254.96.118/second");
  EXPECT_EQ(calls[0].err, SLP_OK);
  EXPECT_EQ(calls[2].result, "(null)");
  EXPECT_EQ(calls[2].err, SLP_LAST_CALL);

  // A callback that answers SLP_FALSE is not called again, not even for the last call.
  calls.clear();
  ASSERT_EQ(SLPFindSrvs(h_, kGen1, "", "", first_url_only, &calls), SLP_OK);
  EXPECT_EQ(calls.size(), 1u);

  // Attributes by URL, all or by tag; by service type.
  calls.clear();
  ASSERT_EQ(SLPFindAttrs(h_, "service:management-hardware.NUV:orvunit2://169.254.96.118", "", "",
                         record_attrs, &calls),
            SLP_OK);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].result,
            "(model=orv),(cimxml-https=tcp:5989:tls),(cimxml-http=tcp:5988:plain)");
  EXPECT_EQ(calls[1].err, SLP_LAST_CALL);
  calls.clear();
  ASSERT_EQ(SLPFindAttrs(h_, kGen1, "", "cimxml-port-http", record_attrs, &calls), SLP_OK);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].result, "(cimxml-port-http=5988)");
}

TEST_F(SlpUserAgent, NothingFoundIsALastCallOnly) {
  slplab::Orvsim sim("[slp]\n");
  ASSERT_TRUE(sim.up());
  ASSERT_EQ(SLPAssociateIFList(h_, "169.254.95.101"), SLP_OK);
  struct {
    const char* type;
    const char* scopes;
  } cases[] = {{"management-hardware.NUV:orvunit2", ""},
               {"management-hardware.NUV:orvunit", "OTHER"}};
  for (const auto& c : cases) {
    std::vector<Call> calls;
    EXPECT_EQ(SLPFindSrvs(h_, c.type, c.scopes, "", record_url, &calls), SLP_OK);
    ASSERT_EQ(calls.size(), 1u) << c.type;
    EXPECT_EQ(calls[0].err, SLP_LAST_CALL);
  }
  std::vector<Call> calls;
  EXPECT_EQ(SLPFindAttrs(h_, "service:management-hardware.NUV:orvunit://10.0.0.1", "", "",
                         record_attrs, &calls),
            SLP_OK);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].err, SLP_LAST_CALL);
}

TEST_F(SlpUserAgent, NetworkFailuresAreReportedToCallbackAndCaller) {
  std::vector<Call> calls;
  // No interface has this address.
  ASSERT_EQ(SLPAssociateIFList(h_, "192.0.2.1"), SLP_OK);
  EXPECT_EQ(SLPFindSrvs(h_, kGen1, "", "", record_url, &calls), SLP_NETWORK_INIT_FAILED);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].err, SLP_NETWORK_INIT_FAILED);
  // Without an interface there is no route for the multicast group here.
  SLPHandle plain = nullptr;
  ASSERT_EQ(SLPOpen("en", SLP_FALSE, &plain), SLP_OK);
  calls.clear();
  EXPECT_EQ(SLPFindAttrs(plain, kGen1, "", "", record_attrs, &calls), SLP_NETWORK_ERROR);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].err, SLP_NETWORK_ERROR);
  SLPClose(plain);

  // A request that does not fit one datagram is not sent, and says so.
  ASSERT_EQ(SLPAssociateIFList(h_, "169.254.95.101"), SLP_OK);
  const std::string huge = "service:x://169.254.95.118/" + std::string(2000, 'y');
  calls.clear();
  EXPECT_EQ(SLPFindSrvs(h_, huge.c_str() + 8, "", "", record_url, &calls), SLP_BUFFER_OVERFLOW);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].err, SLP_BUFFER_OVERFLOW);
  calls.clear();
  EXPECT_EQ(SLPFindAttrs(h_, huge.c_str(), "", "", record_attrs, &calls), SLP_BUFFER_OVERFLOW);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].err, SLP_BUFFER_OVERFLOW);
}

std::vector<std::string> request_log(const char* path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

SLPBoolean first_attrs_only(SLPHandle, const char* attrs, SLPError err, void* cookie) {
  static_cast<std::vector<Call>*>(cookie)->push_back({attrs ? attrs : "(null)", err});
  return SLP_FALSE;
}

// Once a URL is found, its attributes come from the agent that reported it in one
// unicast exchange; an agent that leaves unicast unanswered is asked by multicast.
TEST_F(SlpUserAgent, AttributesOfAFoundUrlAskTheReportingAgentFirst) {
  const char kLog[] = "/tmp/slp-requests.log";
  const char kUrl[] = "service:management-hardware.NUV:orvunit://169.254.95.118";
  const char kAttrs[] = "(model=orv),(cimxml-port-https=5989),(cimxml-port-http=5988)";
  struct Case {
    const char* name;
    const char* knobs;
    bool found_first;  // SLPFindSrvs on the same handle first
    std::vector<std::string> attr_requests;
  } cases[] = {
      {"answered by unicast", "", true, {"AttrRqst unicast"}},
      {"unicast ignored: multicast",
       "unicast = ignore\n",
       true,
       {"AttrRqst unicast", "AttrRqst multicast", "AttrRqst multicast"}},
      {"a URL this handle did not find: multicast only",
       "",
       false,
       {"AttrRqst multicast", "AttrRqst multicast"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(kLog);
    slplab::Orvsim sim(std::string("[slp]\nrequest_log = ") + kLog + "\n" + c.knobs);
    ASSERT_TRUE(sim.up());
    SLPHandle h = nullptr;
    ASSERT_EQ(SLPOpen("", SLP_FALSE, &h), SLP_OK);
    ASSERT_EQ(SLPAssociateIFList(h, "169.254.95.101"), SLP_OK);
    std::vector<Call> calls;
    if (c.found_first) {
      ASSERT_EQ(SLPFindSrvs(h, kGen1, "", "", record_url, &calls), SLP_OK);
      ASSERT_EQ(calls.size(), 2u);
      ASSERT_EQ(calls[0].result, kUrl);
    }
    calls.clear();
    ASSERT_EQ(SLPFindAttrs(h, kUrl, "", "", record_attrs, &calls), SLP_OK);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, kAttrs);
    EXPECT_EQ(calls[0].err, SLP_OK);
    EXPECT_EQ(calls[1].err, SLP_LAST_CALL);
    std::vector<std::string> attr_requests;
    for (const auto& line : request_log(kLog))
      if (line.rfind("AttrRqst", 0) == 0) attr_requests.push_back(line);
    EXPECT_EQ(attr_requests, c.attr_requests);

    // A callback that stops at the unicast answer is called once.
    if (c.found_first && c.knobs[0] == '\0') {
      calls.clear();
      ASSERT_EQ(SLPFindAttrs(h, kUrl, "", "", first_attrs_only, &calls), SLP_OK);
      EXPECT_EQ(calls.size(), 1u);
    }
    SLPClose(h);
  }
}

}  // namespace
