// invokeMethod against a small CIM-XML server that answers extrinsic calls the way a
// broker does: the request it receives and the out parameters it sends are checked.
#include "cmci.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "cim_side_http.h"
#include "cimxml_codec.h"

namespace {

constexpr int kPort = 15990;

std::string text(CMPIString* s) {
  const char* c = s ? CMGetCharsPtr(s, nullptr) : nullptr;
  return c ? c : "";
}

struct Seen {
  std::mutex mu;
  orvsim::http::Request http;
  cimxml::Request call;
  bool decoded = false;
};

// Answers every call with return value 4096, a Job reference and each in parameter
// echoed back as "echo_<name>".
orvsim::http::Reply answer(Seen& seen, const orvsim::http::Request& req) {
  std::lock_guard<std::mutex> lock(seen.mu);
  seen.http = req;
  std::string err;
  seen.decoded = cimxml::decode_request(req.body, seen.call, &err);
  orvsim::http::Reply r;
  r.headers = {{"Content-Type", "application/xml; charset=\"utf-8\""}};
  if (!seen.decoded || seen.call.intrinsic) {
    r.body = cimxml::encode_error_response(seen.call.id, seen.call.method, true, 7, "not here");
    return r;
  }
  cimxml::ObjectPath job;
  job.ns = "nuv/cimv2";
  job.classname = "CIM_ConcreteJob";
  job.keys.push_back({"InstanceID", cimxml::Value::scalar(cimxml::Type::String, "job-1")});
  std::vector<cimxml::ParamValue> out{{"Job", cimxml::Value::reference(job)}};
  for (const cimxml::ParamValue& p : seen.call.params) out.push_back({"echo_" + p.name, p.value});
  cimxml::Value ret = cimxml::Value::scalar(cimxml::Type::Uint32, "4096");
  r.body = cimxml::encode_method_response(seen.call.id, seen.call.method, &ret, out);
  return r;
}

TEST(CmciInvokeMethod, SendsArgumentsAndReturnsValueAndOutParameters) {
  Seen seen;
  orvsim::http::Server server;
  std::string err;
  ASSERT_TRUE(server.start(
      "127.0.0.1", kPort, nullptr, [&](const orvsim::http::Request& r) { return answer(seen, r); },
      1000, &err))
      << err;
  CMPIStatus st;
  CMCIClient* cl = cmciConnect("127.0.0.1", "http", std::to_string(kPort).c_str(), "u", "p", &st);
  ASSERT_NE(cl, nullptr);

  CMPIObjectPath* op = newCMPIObjectPath("nuv/cimv2", "NUV_SoftwareInstallationService", nullptr);
  CMAddKey(op, "Name", "svc", CMPI_chars);
  CMPIArgs* in = newCMPIArgs(nullptr);
  CMAddArg(in, "URI", "tftp://10.0.0.1/pkg.xml", CMPI_chars);
  CMPIArray* opts = newCMPIArray(2, CMPI_uint16, nullptr);
  CMPIValue v;
  v.uint16 = 1;
  CMSetArrayElementAt(opts, 0, &v, CMPI_uint16);
  v.uint16 = 2;
  CMSetArrayElementAt(opts, 1, &v, CMPI_uint16);
  CMAddArg(in, "Options", &opts, CMPI_uint16A);
  v.boolean = 1;
  CMAddArg(in, "Force", &v, CMPI_boolean);
  CMPIArgs* out = newCMPIArgs(nullptr);

  CMPIData ret = cl->ft->invokeMethod(cl, op, "InstallFromURI", in, out, &st);
  ASSERT_EQ(st.rc, CMPI_RC_OK) << text(st.msg);
  EXPECT_EQ(ret.type, CMPI_uint32);
  EXPECT_EQ(ret.value.uint32, 4096u);

  CMPIData job = CMGetArg(out, "Job", nullptr);
  ASSERT_EQ(job.type, CMPI_ref);
  EXPECT_EQ(text(CMGetNameSpace(job.value.ref, nullptr)), "nuv/cimv2");
  EXPECT_EQ(text(CMGetKey(job.value.ref, "InstanceID", nullptr).value.string), "job-1");
  EXPECT_EQ(text(CMGetArg(out, "echo_URI", nullptr).value.string), "tftp://10.0.0.1/pkg.xml");
  CMPIData echoed = CMGetArg(out, "echo_Options", nullptr);
  ASSERT_EQ(echoed.type, CMPI_uint16A);
  ASSERT_EQ(CMGetArrayCount(echoed.value.array, nullptr), 2u);
  EXPECT_EQ(CMGetArrayElementAt(echoed.value.array, 1, nullptr).value.uint16, 2);
  CMPIData force = CMGetArg(out, "echo_Force", nullptr);
  EXPECT_EQ(force.type, CMPI_boolean);
  EXPECT_TRUE(force.value.boolean);

  {
    std::lock_guard<std::mutex> lock(seen.mu);
    ASSERT_TRUE(seen.decoded);
    EXPECT_FALSE(seen.call.intrinsic);
    EXPECT_EQ(seen.call.method, "InstallFromURI");
    EXPECT_EQ(seen.call.ns, "nuv/cimv2");
    EXPECT_EQ(*seen.call.target.key("Name")->value.text(), "svc");
    EXPECT_EQ(seen.http.header("CIMOperation"), "MethodCall");
    EXPECT_EQ(seen.http.header("CIMMethod"), "InstallFromURI");
    EXPECT_EQ(seen.http.header("CIMObject"),
              "nuv%2Fcimv2:NUV_SoftwareInstallationService.Name=%22svc%22");
    EXPECT_EQ(seen.http.header("CIMProtocolVersion"), "1.0");
    EXPECT_EQ(seen.http.header("Authorization"), "Basic dTpw");  // "u:p"
  }

  CMRelease(out);
  CMRelease(opts);
  CMRelease(in);
  CMRelease(op);
  cl->ft->release(cl);
  server.stop();
}

}  // namespace
