// The GetClass client: its buffers and progress rule, and its requests on the wire
// against a scripted CIM service on the controller's address (in a private network
// namespace: nothing answers but the fake, so selection falls back to plain HTTP 5988).
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include "diag_log.h"
#include "fake_cimom.h"
#include "inventory.h"
#include "getclass_client.h"
#include "host.h"
#include "settings.h"

namespace {

using gctest::FakeCimom;
using gctest::HttpAnswer;
using gctest::HttpRequest;

// ---- receive buffer and progress rule ----

TEST(WriteResponse, GrowsByDoublingStepsAndStaysTerminated) {
  struct Case {
    std::size_t first_free;  // of a 2048-byte buffer
    std::size_t chunk;
    std::size_t expected_len;
  } cases[] = {
      {2048, 5000, 3 * 2048},  // 2048 is too small a step, 4096 is enough
      {2048, 2047, 2048},      // fits with its terminator
      {2048, 2048, 2 * 2048},  // the terminator needs one more byte
      {100, 99, 2048},        {100, 100, 2 * 2048}, {2048, 20000, 2048 + 32768},
  };
  for (const Case& c : cases) {
    string_data s{static_cast<char*>(std::calloc(2048, 1)), 2048, c.first_free};
    std::string chunk(c.chunk, 'x');
    EXPECT_EQ(write_response(chunk.data(), 1, chunk.size(), &s), c.chunk);
    EXPECT_EQ(s.len, c.expected_len) << c.chunk;
    std::size_t used = s.len - s.free;
    EXPECT_EQ(used, 2048 - c.first_free + c.chunk);
    EXPECT_EQ(s.data[used], '\0');
    std::free(s.data);
  }
  // Several chunks append in order.
  string_data s{static_cast<char*>(std::calloc(2048, 1)), 2048, 2048};
  for (const char* part : {"<CIM>", "<x/>", "</CIM>"})
    write_response(const_cast<char*>(part), 1, std::strlen(part), &s);
  EXPECT_STREQ(s.data, "<CIM><x/></CIM>");
  std::free(s.data);
}

time_t g_now = 1000;
time_t test_clock() { return g_now; }

TEST(CheckProgress, WindowRules) {
  orv::host().now = test_clock;
  struct Step {
    time_t now;
    double total, actual;
    int expected;
    unsigned fixups;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing expected yet or all received: untouched",
       {{1000, 0, 0, 0, 0}, {1000, 50, 50, 0, 0}}},
      {"a window of steady reports ends 600 s after its start",
       {{1000, 100, 1, 0, 1}, {1030, 100, 2, 0, 1}, {1060, 100, 2, 0, 1}, {1090, 100, 2, 0, 1},
        {1120, 100, 2, 0, 1}, {1150, 100, 2, 0, 1}, {1180, 100, 2, 0, 1}, {1210, 100, 2, 0, 1},
        {1240, 100, 2, 0, 1}, {1270, 100, 2, 0, 1}, {1300, 100, 2, 0, 1}, {1330, 100, 2, 0, 1},
        {1360, 100, 2, 0, 1}, {1390, 100, 2, 0, 1}, {1420, 100, 2, 0, 1}, {1450, 100, 2, 0, 1},
        {1480, 100, 2, 0, 1}, {1510, 100, 2, 0, 1}, {1540, 100, 2, 0, 1}, {1570, 100, 2, 0, 1},
        {1599, 100, 2, 0, 1}, {1600, 100, 2, 1, 1}}},
      {"a pause over 30 s or a clock going back restarts the window",
       {{1000, 100, 1, 0, 1}, {1031, 100, 2, 0, 2}, {1020, 100, 2, 0, 3}, {1040, 100, 2, 0, 3}}},
      {"the eleventh restart aborts at the next report",
       {{1000, 9, 1, 0, 1},
        {1100, 9, 1, 0, 2},
        {1200, 9, 1, 0, 3},
        {1300, 9, 1, 0, 4},
        {1400, 9, 1, 0, 5},
        {1500, 9, 1, 0, 6},
        {1600, 9, 1, 0, 7},
        {1700, 9, 1, 0, 8},
        {1800, 9, 1, 0, 9},
        {1900, 9, 1, 0, 10},
        {2000, 9, 1, 0, 11},
        {2001, 9, 1, 1, 11}}},
  };
  for (const Case& c : cases) {
    timeout_control t{};
    for (const Step& s : c.steps) {
      g_now = s.now;
      EXPECT_EQ(check_progress(&t, s.total, s.actual, 0, 0), s.expected)
          << c.what << " at " << s.now;
      EXPECT_EQ(t.fixups, s.fixups) << c.what << " at " << s.now;
    }
  }
  orv::reset_host();
}

// ---- on the wire ----

const char kOrvAddr[] = "169.254.95.118";
const char kHostAddr[] = "169.254.95.101";

std::string read_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string class_answer(const std::string& cn, std::size_t pad) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><CIM><MESSAGE><SIMPLERSP><IMETHODRESPONSE "
         "NAME=\"GetClass\">"
         "<IRETURNVALUE><CLASS NAME=\"" +
         cn + "\"><QUALIFIER NAME=\"Description\" TYPE=\"string\"><VALUE>" + std::string(pad, 'd') +
         "</VALUE></QUALIFIER></CLASS></IRETURNVALUE></IMETHODRESPONSE></SIMPLERSP></MESSAGE></"
         "CIM>";
}

bool is_getclass(const HttpRequest& r) { return r.header("CIMMethod") == "GetClass"; }

class GetClassWire : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The controller's address on loopback of this private network namespace, and
    // settings with a fallback account (there is no IPMI device here).
    ASSERT_EQ(std::system("ip link set lo up && ip addr add 169.254.95.118/32 dev lo 2>/dev/null; "
                          "mkdir -p /etc/cim/nuv && touch /tmp/NUVORVLOG"),
              0);
    std::ofstream conf("/etc/cim/nuv/orv.conf");
    conf << "fallback_user = tuser\nfallback_password = tpass\nslp_wait_ms = 20\nslp_max_wait_ms = "
            "60\n";
    conf.close();
    orv::settings_reload();
  }
  void SetUp() override {
    orv::reset_getclass_selection();
    orv::set_getclass_connection_reuse(true);
    std::remove(orv::kDiagLogFile);
  }
  void TearDown() override {
    server.stop();
    orv::reset_host();
  }
  // Answers probes with 401 (so they fail) and GetClass by answer().
  void serve(std::function<HttpAnswer(const HttpRequest&)> answer) {
    ASSERT_TRUE(server.start(kOrvAddr, 5988, [answer](const HttpRequest& r) {
      if (!is_getclass(r)) return HttpAnswer{401, "", HttpAnswer::kWhole};
      return answer(r);
    }));
  }
  std::vector<HttpRequest> getclass_requests() {
    std::vector<HttpRequest> out;
    for (const HttpRequest& r : server.requests()) {
      if (is_getclass(r)) out.push_back(r);
    }
    return out;
  }
  FakeCimom server;
};

TEST_F(GetClassWire, RequestIsFormedExactlyAndTheAnswerReturnedWhole) {
  std::string answer = class_answer("NUV_Foo", 5000);
  serve([&](const HttpRequest&) { return HttpAnswer{200, answer, HttpAnswer::kWhole}; });
  char* text = get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "NUV_Foo");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), answer);
  std::free(text);

  std::vector<HttpRequest> reqs = getclass_requests();
  ASSERT_EQ(reqs.size(), 1u);
  const HttpRequest& r = reqs[0];
  EXPECT_EQ(r.request_line, "POST /cimom HTTP/1.1");
  std::vector<std::string> cim_headers;
  for (const std::string& l : r.header_lines) {
    if (l.rfind("Content-type:", 0) == 0 || l.rfind("CIM", 0) == 0) cim_headers.push_back(l);
  }
  EXPECT_EQ(cim_headers,
            (std::vector<std::string>{"Content-type: application/xml; charset=\"utf-8\"",
                                      "CIMProtocolVersion: 1.0", "CIMOperation: MethodCall",
                                      "CIMMethod: GetClass", "CIMObject: root%2Fcimv2"}));
  int content_types = 0;
  for (const std::string& l : r.header_lines)
    content_types += strncasecmp(l.c_str(), "Content-Type:", 13) == 0;
  EXPECT_EQ(content_types, 1);
  EXPECT_EQ(r.header("Accept"), "");
  EXPECT_EQ(r.header("Expect"), "");
  EXPECT_EQ(r.header("Authorization"), "Basic dHVzZXI6dHBhc3M=");  // tuser:tpass
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
      "<MESSAGE ID=\"87872\" PROTOCOLVERSION=\"1.0\">\n"
      "<SIMPLEREQ>\n"
      "<IMETHODCALL NAME=\"GetClass\"><LOCALNAMESPACEPATH>\n"
      "<NAMESPACE NAME=\"root\"></NAMESPACE>\n"
      "<NAMESPACE NAME=\"cimv2\"></NAMESPACE>\n"
      "</LOCALNAMESPACEPATH>\n"
      "<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>TRUE</VALUE></IPARAMVALUE>\n"
      "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"NUV_Foo\"/></IPARAMVALUE>\n"
      "</IMETHODCALL>\n"
      "</SIMPLEREQ>\n"
      "</MESSAGE>\n"
      "</CIM>\n";
  EXPECT_EQ(r.body, body + std::string(1, '\0'));  // the terminating zero byte is sent
  EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size() + 1));
}

TEST_F(GetClassWire, NamespaceSegments) {
  serve([&](const HttpRequest&) {
    return HttpAnswer{200, class_answer("A", 1), HttpAnswer::kWhole};
  });
  struct Case {
    const char* ns;
    const char* header;
    const char* lines;
  } cases[] = {
      {"root/cimv2/", "root%2Fcimv2",
       "<NAMESPACE NAME=\"root\"></NAMESPACE>\n<NAMESPACE NAME=\"cimv2\"></NAMESPACE>\n"},
      {"interop", "interop", "<NAMESPACE NAME=\"interop\"></NAMESPACE>\n"},
      {"/a//b", "%2Fa%2F%2Fb",
       "<NAMESPACE NAME=\"\"></NAMESPACE>\n<NAMESPACE NAME=\"a\"></NAMESPACE>\n<NAMESPACE "
       "NAME=\"\"></NAMESPACE>\n"
       "<NAMESPACE NAME=\"b\"></NAMESPACE>\n"},
  };
  for (const Case& c : cases) {
    char* text = get_class(kHostAddr, "/dev/ipmi0", c.ns, "A");
    ASSERT_NE(text, nullptr) << c.ns;
    std::free(text);
    HttpRequest r = getclass_requests().back();
    EXPECT_EQ(r.header("CIMObject"), c.header) << c.ns;
    std::size_t from = r.body.find("<LOCALNAMESPACEPATH>\n") + 21;
    EXPECT_EQ(r.body.substr(from, r.body.find("</LOCALNAMESPACEPATH>") - from), c.lines) << c.ns;
  }
}

TEST_F(GetClassWire, RequestsThatWouldNotFitOrChangeTheirFormAreNotSent) {
  serve([&](const HttpRequest&) {
    return HttpAnswer{200, class_answer("A", 1), HttpAnswer::kWhole};
  });
  struct Case {
    const char* ns;
    std::string cn;
  } cases[] = {
      {"root/cimv2345678", "A"},              // a segment of 10 characters
      {"root/cimv2", std::string(300, 'C')},  // the body would pass 570 characters
      {"root/cimv2", "A\"/><X"},
      {"root/ci\"mv2", "A"},
      {"root/cimv2\r\nX: y", "A"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(get_class(kHostAddr, "/dev/ipmi0", c.ns, c.cn.c_str()), nullptr) << c.ns;
  EXPECT_TRUE(getclass_requests().empty());
  char* ok = get_class(kHostAddr, "/dev/ipmi0", "root/cimv2345", std::string(40, 'C').c_str());
  EXPECT_NE(ok, nullptr);
  std::free(ok);
}

TEST_F(GetClassWire, SelectionHappensOncePerProcess) {
  serve([&](const HttpRequest&) {
    return HttpAnswer{200, class_answer("A", 10), HttpAnswer::kWhole};
  });
  char* a = get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "A");
  std::size_t after_first = server.requests().size();
  char* b = get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::free(a);
  std::free(b);
  EXPECT_GE(after_first, 2u);                            // the HTTP probe, then GetClass
  EXPECT_EQ(server.requests().size(), after_first + 1);  // then GetClass alone
  std::string log = read_file(orv::kDiagLogFile);
  EXPECT_NE(log.find("get_name_space: init_connection   5988 http\n"), std::string::npos);
  EXPECT_EQ(log.find("tpass"), std::string::npos);
}

TEST_F(GetClassWire, ConnectionsAreReusedAcrossClassesUnlessForbidden) {
  serve([&](const HttpRequest&) {
    return HttpAnswer{200, class_answer("A", 100), HttpAnswer::kWhole};
  });
  auto fetch = [&](int n) {
    for (int i = 0; i < n; ++i) {
      char* t = get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "A");
      ASSERT_NE(t, nullptr);
      std::free(t);
    }
  };
  auto connections_used = [&]() {
    std::set<int> c;
    for (const HttpRequest& r : getclass_requests()) c.insert(r.connection);
    return c.size();
  };
  fetch(5);
  EXPECT_EQ(connections_used(), 1u);
  orv::set_getclass_connection_reuse(false);
  fetch(3);
  EXPECT_EQ(connections_used(), 4u);
}

TEST_F(GetClassWire, FailedTransfersGiveNull) {
  std::string answer = class_answer("A", 3000);
  struct Case {
    const char* what;
    HttpAnswer a;
  } cases[] = {
      {"HTTP 500", {500, "<error/>", HttpAnswer::kWhole}},
      {"HTTP 401", {401, "", HttpAnswer::kWhole}},
      {"body cut short", {200, answer, HttpAnswer::kClose}},
  };
  HttpAnswer current;
  serve([&](const HttpRequest&) { return current; });
  for (const Case& c : cases) {
    current = c.a;
    EXPECT_EQ(get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "A"), nullptr) << c.what;
  }
  current = {200, answer, HttpAnswer::kWhole};
  char* t = get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "A");
  EXPECT_NE(t, nullptr) << "the run goes on after failed classes";
  std::free(t);
}

// A clock that runs 29 s per reading (never a pause that restarts the window).
time_t racing_clock() {
  static time_t t = 1000000;
  return t += 29;
}

TEST_F(GetClassWire, StalledTransferIsAbortedAsATimeOut) {
  serve([&](const HttpRequest&) {
    return HttpAnswer{200, class_answer("A", 100000), HttpAnswer::kTrickle};
  });
  orv::host().now = racing_clock;
  cclient_connection con{};
  ASSERT_EQ(init_connection(kHostAddr, "/dev/ipmi0", &con), 0);
  ASSERT_EQ(gen_request(&con, "GetClass", "root/cimv2"), 0);
  const char body[] = "<CIM/>";
  add_payload(&con, body, sizeof body);
  EXPECT_EQ(get_response(&con), CURLE_OPERATION_TIMEDOUT);
  EXPECT_GT(con.response.len - con.response.free, 0u) << "part of the body had arrived";
  free_con(&con);
  EXPECT_EQ(get_class(kHostAddr, "/dev/ipmi0", "root/cimv2", "A"), nullptr);
}

}  // namespace
