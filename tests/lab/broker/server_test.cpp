// The broker's HTTP side: reading requests, Basic login, and CIM-level
// answers that need no provider.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "server.h"

namespace {

struct Pair {
  int client = -1, server = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = fds[0];
    server = fds[1];
  }
  ~Pair() {
    close(client);
    close(server);
  }
  cimbroker::Stream& stream() {
    s_ = cimbroker::socket_stream(&server);
    return s_;
  }
  cimbroker::Stream s_;
  void send(const std::string& s) {
    EXPECT_EQ(write(client, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string answer() {
    shutdown(server, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(client, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(BrokerHttp, ReadsRequestsAndRefusesMalformedOnes) {
  {
    Pair p;
    p.send(
        "POST /cimom HTTP/1.1\r\nHost: x\r\ncontent-length: 5\r\nCIMOperation: "
        "MethodCall\r\n\r\nhello");
    cimbroker::HttpRequest req;
    int fail = -1;
    ASSERT_TRUE(cimbroker::read_http_request(p.stream(), 100, req, fail));
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/cimom");
    EXPECT_EQ(req.body, "hello");
    ASSERT_NE(req.header("CIMOPERATION"), nullptr);
    EXPECT_EQ(*req.header("cimoperation"), "MethodCall");
  }
  {
    // A client waiting for 100 Continue gets it before sending the body.
    Pair p;
    p.send("POST / HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\nok");
    cimbroker::HttpRequest req;
    int fail = -1;
    ASSERT_TRUE(cimbroker::read_http_request(p.stream(), 100, req, fail));
    EXPECT_EQ(req.body, "ok");
    EXPECT_EQ(p.answer().rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  }
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"POST / HTTP/1.1\r\n\r\n", 411},
      {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"GARBAGE\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nX: " + std::string(70000, 'a'), 431},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", 0},  // peer went away
  };
  for (const auto& c : cases) {
    Pair p;
    p.send(c.request);
    shutdown(p.client, SHUT_WR);
    cimbroker::HttpRequest req;
    int fail = -1;
    EXPECT_FALSE(cimbroker::read_http_request(p.stream(), 100, req, fail))
        << c.request.substr(0, 60);
    EXPECT_EQ(fail, c.status) << c.request.substr(0, 60);
  }
}

TEST(BrokerHttp, BasicLogin) {
  struct Case {
    const char* header;
    bool ok;
    const char *user, *password;
  } cases[] = {
      {"Basic bGFiOnNlY3JldA==", true, "lab", "secret"},
      {"basic bGFiOnM6ZWM=", true, "lab", "s:ec"},  // the password may hold ':'
      {"Basic OnB3", true, "", "pw"},
      {"Basic bGFic2VjcmV0", false, nullptr, nullptr},  // no ':'
      {"Basic bGFi*nNlY3JldA==", false, nullptr, nullptr},
      {"Basic bGFiOnNlY3JldA==QQ", false, nullptr, nullptr},  // data after padding
      {"Digest abc", false, nullptr, nullptr},
      {"Basic", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    std::string u, pw;
    EXPECT_EQ(cimbroker::parse_basic_auth(c.header, u, pw), c.ok) << c.header;
    if (c.ok) {
      EXPECT_EQ(u, c.user);
      EXPECT_EQ(pw, c.password);
    }
  }
}

std::string imethod(const std::string& name, const std::string& ns, const std::string& params) {
  std::string o =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
      "<MESSAGE ID=\"7\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"" +
      name + "\"><LOCALNAMESPACEPATH>";
  size_t start = 0;
  while (start <= ns.size()) {
    size_t slash = ns.find('/', start);
    if (slash == std::string::npos) slash = ns.size();
    o += "<NAMESPACE NAME=\"" + ns.substr(start, slash - start) + "\"/>";
    start = slash + 1;
  }
  return o + "</LOCALNAMESPACEPATH>" + params + "</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
}

TEST(BrokerCim, AnswersWithoutProviders) {
  cimbroker::Broker broker;
  broker.load_registration_text(
      "[LAB_Widget]\n provider: LabWidget\n location: nowhere\n"
      " type: instance\n namespace: root/lab\n",
      "test");
  const std::string cls =
      "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"LAB_Widget\"/></IPARAMVALUE>";
  struct Case {
    std::string body;
    int status;
    const char* want;
  } cases[] = {
      {"not xml at all", 400, ""},
      {imethod("EnumerateInstances", "root/other", cls), 200, "CODE=\"3\""},
      {imethod("EnumerateInstances", "root/lab",
               "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"LAB_None\"/></IPARAMVALUE>"),
       200, "CODE=\"5\""},
      {imethod("EnumerateInstances", "root/lab", ""), 200, "CODE=\"4\""},
      // The registered provider's library does not exist.
      {imethod("EnumerateInstanceNames", "root/lab", cls), 200, "libnowhere.so not found"},
      {imethod("DeleteClass", "root/lab", cls), 200, "CODE=\"7\""},
      // A registered class without a class file is described by name only.
      {imethod("GetClass", "root/lab", cls), 200, "<CLASS NAME=\"LAB_Widget\"></CLASS>"},
      {imethod("GetClass", "root/lab",
               "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"../etc/passwd\"/></IPARAMVALUE>"),
       200, "CODE=\"6\""},
  };
  for (const auto& c : cases) {
    cimbroker::HttpAnswer a = cimbroker::answer_cim_request(broker, c.body, "lab");
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_NE(a.body.find(c.want), std::string::npos) << a.body;
    if (c.status == 400) {
      EXPECT_EQ(a.headers, std::vector<std::string>{"CIMError: request-not-well-formed"});
    }
  }
}

}  // namespace
