// The broker's ownership rules against a provider that breaks each of them (the broker stops
// with a message naming the object and the rule) and against one that keeps them (no stop;
// under ASan nothing is left behind).

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "broker.h"
#include "server.h"

namespace {

const char kRegs[] =
    "[LAB_Widget]\n provider: LabWidget\n location: brokertestprov\n"
    " type: instance method\n namespace: root/lab\n"
    "[LAB_Rules]\n provider: LabRules\n location: brokertestrules\n"
    " type: method\n namespace: root/lab\n";

std::string call_body(const std::string& method) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\" ?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
         "<MESSAGE ID=\"9\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><METHODCALL NAME=\"" +
         method +
         "\"><LOCALCLASSPATH><LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/>"
         "<NAMESPACE NAME=\"lab\"/></LOCALNAMESPACEPATH><CLASSNAME NAME=\"LAB_Rules\"/>"
         "</LOCALCLASSPATH><PARAMVALUE NAME=\"Text\"><VALUE>t</VALUE></PARAMVALUE>"
         "</METHODCALL></SIMPLEREQ></MESSAGE></CIM>";
}

// Calls a method of LAB_Rules on a fresh broker, then gives threads that outlive the call
// time to act.
std::string call(const std::string& method, int linger_ms = 0) {
  cimbroker::Broker broker;
  broker.set_provider_dirs({ORV_BINARY_DIR "/tests/lab/broker/lib"});
  broker.load_registration_text(kRegs, "test");
  cimbroker::HttpAnswer a = cimbroker::answer_cim_request(broker, call_body(method), "lab");
  if (linger_ms > 0) usleep(static_cast<useconds_t>(linger_ms) * 1000);
  return a.body;
}

TEST(BrokerOwnershipDeathTest, StopsOnEachBrokenRule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* method;
    const char* message;
  } cases[] = {
      {"DoubleRelease",
       "CMPIEnumeration released twice .returned by an up-call on thread [0-9]+; an object is "
       "released once, by the thread that got it"},
      {"OtherThreadRelease",
       "CMPIString made on thread [0-9]+ released on thread [0-9]+ .an object is released by "
       "the thread that got it"},
      {"LeaveEnumeration",
       "CMPIEnumeration returned by an up-call on thread [0-9]+ was not released before the "
       "thread ended"},
      {"CloneTwice", "CMPIContext released twice .a context clone made on thread"},
      {"ContextAfterReturn",
       "CMPIContext of the InvokeMethod call of provider LabRules on thread [0-9]+ used after "
       "that call returned"},
      {"ArgsAfterReturn",
       "CMPIArgs of the InvokeMethod call of provider LabRules on thread [0-9]+ used after that "
       "call returned"},
      {"ObjectAfterReturn",
       "CMPIString made during the InvokeMethod call of provider LabRules on thread [0-9]+ used "
       "after that call returned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_DEATH(call(c.method, 1000), std::string("ownership rule broken: ") + c.message);
  }
}

TEST(BrokerOwnership, ProviderThatKeepsTheRulesRunsThrough) {
  for (int i = 0; i < 3; ++i) {
    std::string body = call("Follow", 100);
    EXPECT_NE(body.find("<RETURNVALUE"), std::string::npos) << body;
    EXPECT_EQ(body.find("ERROR"), std::string::npos) << body;
  }
}

}  // namespace
