// The CIM client against the virtual controller on the loopback.
#include "cmci.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>
#include <string>

#include "orvsim_process.h"

namespace {

using orvtest::Orvsim;

const std::string kInstances = R"(
[cim.instance]
class = CIM_SoftwareIdentity
keys = InstanceID
InstanceID = string:CIM:fw1
VersionString = string:2.10.4
TargetTypes = string[]:BIOS|ORV2
IsEntity = boolean:TRUE
MajorVersion = uint16:2
Classifications = uint16[]:10|11
[cim.instance]
class = CIM_ElementSoftwareIdentity
keys = Antecedent,Dependent
Antecedent = reference:root/cimv2:CIM_SoftwareIdentity.InstanceID="CIM:fw1"
Dependent = reference:root/cimv2:NUV_ManagementController.CreationClassName="NUV_ManagementController",Name="orv"
ElementSoftwareStatus = uint16[]:2|6
)";

std::string text(CMPIString* s) {
  const char* c = s ? CMGetCharsPtr(s, nullptr) : nullptr;
  return c ? c : "";
}

// The status's message, released.
std::string take_msg(CMPIStatus& st) {
  std::string m = text(st.msg);
  if (st.msg) CMRelease(st.msg);
  st.msg = nullptr;
  return m;
}

struct Client {
  CMCIClient* cl = nullptr;
  Client(const char* scheme, const char* port, const std::string& pwd,
         const char* trust = nullptr) {
    CMPIStatus st;
    cl = cmciConnect2("127.0.0.1", scheme, port, orvtest::kUser, pwd.c_str(), CMCI_VERIFY_PEER,
                      trust, nullptr, nullptr, &st);
    take_msg(st);
    cmciSetTimeouts(cl, 2000, 1500);
  }
  ~Client() {
    if (cl) cl->ft->release(cl);
  }
};

std::set<std::string> class_names(CMCIClient* cl, const char* ns, const char* cn, CMPIFlags flags,
                                  CMPIStatus& st) {
  std::set<std::string> names;
  CMPIObjectPath* op = newCMPIObjectPath(ns, cn, nullptr);
  CMPIEnumeration* en = cl->ft->enumClassNames(cl, op, flags, &st);
  while (en && CMHasNext(en, nullptr)) {
    CMPIData d = CMGetNext(en, nullptr);
    EXPECT_EQ(text(CMGetNameSpace(d.value.ref, nullptr)), ns);
    names.insert(text(CMGetClassName(d.value.ref, nullptr)));
  }
  if (en) CMRelease(en);
  CMRelease(op);
  return names;
}

// The status of an instance enumeration of cn in ns, with its message.
CMPIrc enum_status(CMCIClient* cl, const char* ns, const char* cn, std::string* msg) {
  CMPIStatus st;
  CMPIObjectPath* op = newCMPIObjectPath(ns, cn, nullptr);
  CMPIEnumeration* en = cl->ft->enumInstances(cl, op, 0, nullptr, &st);
  if (en) CMRelease(en);
  CMRelease(op);
  *msg = take_msg(st);
  return st.rc;
}

class CmciClient : public ::testing::Test {
 protected:
  void SetUp() override { pwd_ = orvtest::lab_password(); }
  std::string pwd_;
  Orvsim sim_;
};

TEST_F(CmciClient, EnumeratesClassNamesOfTheNamespace) {
  ASSERT_TRUE(sim_.start(orvtest::scenario_head()));
  Client c("http", "5988", pwd_);
  CMPIStatus st;
  std::set<std::string> all =
      class_names(c.cl, "root/cimv2", nullptr, CMPI_FLAG_DeepInheritance, st);
  ASSERT_EQ(st.rc, CMPI_RC_OK) << take_msg(st);
  // Every class file of the namespace, once.
  std::set<std::string> files;
  DIR* d = opendir((std::string(ORV_FIXTURES_DIR) + "/cimxml/getclass/cimv2").c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0)
      files.insert(n.substr(0, n.size() - 4));
  }
  closedir(d);
  EXPECT_EQ(all, files);

  std::set<std::string> top = class_names(c.cl, "root/cimv2", nullptr, 0, st);
  EXPECT_EQ(st.rc, CMPI_RC_OK);
  EXPECT_EQ(top, (std::set<std::string>{"CIM_Dependency", "CIM_InstalledSoftwareIdentity",
                                        "CIM_ManagedElement", "NUV_SettingsBase"}));
  EXPECT_EQ(class_names(c.cl, "root/cimv2", "CIM_LogicalDevice", 0, st),
            (std::set<std::string>{"CIM_Processor", "CIM_Sensor"}));
  EXPECT_EQ(class_names(c.cl, "root/cimv2", "CIM_LogicalDevice", CMPI_FLAG_DeepInheritance, st),
            (std::set<std::string>{"CIM_Processor", "CIM_Sensor", "CIM_NumericSensor",
                                   "NUV_TemperatureSensor"}));
}

TEST_F(CmciClient, EnumeratesInstancesWithEveryValueKind) {
  ASSERT_TRUE(sim_.start(orvtest::scenario_head() + kInstances));
  Client c("https", "5989", pwd_, "/tmp/lab-tls/ca.pem");
  CMPIStatus st;
  CMPIObjectPath* op = newCMPIObjectPath("root/cimv2", "CIM_SoftwareIdentity", nullptr);
  CMPIEnumeration* en = c.cl->ft->enumInstances(c.cl, op, 0, nullptr, &st);
  ASSERT_NE(en, nullptr) << take_msg(st);
  ASSERT_EQ(st.rc, CMPI_RC_OK);
  ASSERT_TRUE(CMHasNext(en, nullptr));
  CMPIInstance* inst = CMGetNext(en, nullptr).value.inst;
  EXPECT_EQ(text(CMGetProperty(inst, "InstanceID", nullptr).value.string), "CIM:fw1");
  EXPECT_EQ(text(CMGetProperty(inst, "VersionString", nullptr).value.string), "2.10.4");
  CMPIData tt = CMGetProperty(inst, "TargetTypes", nullptr);
  ASSERT_TRUE(tt.type & CMPI_ARRAY);
  ASSERT_EQ(CMGetArrayCount(tt.value.array, nullptr), 2u);
  EXPECT_EQ(text(CMGetArrayElementAt(tt.value.array, 1, nullptr).value.string), "ORV2");
  CMPIData ent = CMGetProperty(inst, "IsEntity", nullptr);
  EXPECT_EQ(ent.type, CMPI_boolean);
  EXPECT_TRUE(ent.value.boolean);
  CMPIData major = CMGetProperty(inst, "MajorVersion", nullptr);
  EXPECT_EQ(major.type, CMPI_uint16);
  EXPECT_EQ(major.value.uint16, 2);
  CMPIObjectPath* path = CMGetObjectPath(inst, nullptr);
  EXPECT_EQ(text(CMGetNameSpace(path, nullptr)), "root/cimv2");
  EXPECT_EQ(text(CMGetKey(path, "InstanceID", nullptr).value.string), "CIM:fw1");
  EXPECT_FALSE(CMHasNext(en, nullptr));
  CMRelease(en);
  CMRelease(op);

  op = newCMPIObjectPath("root/cimv2", "CIM_ElementSoftwareIdentity", nullptr);
  en = c.cl->ft->enumInstances(c.cl, op, 0, nullptr, &st);
  ASSERT_NE(en, nullptr) << take_msg(st);
  inst = CMGetNext(en, nullptr).value.inst;
  CMPIData dep = CMGetProperty(inst, "Dependent", nullptr);
  ASSERT_EQ(dep.type, CMPI_ref);
  EXPECT_EQ(text(CMGetClassName(dep.value.ref, nullptr)), "NUV_ManagementController");
  CMPIData ant = CMGetProperty(inst, "Antecedent", nullptr);
  EXPECT_EQ(text(CMGetKey(ant.value.ref, "InstanceID", nullptr).value.string), "CIM:fw1");
  CMPIData status = CMGetProperty(inst, "ElementSoftwareStatus", nullptr);
  ASSERT_EQ(status.type, CMPI_uint16A);
  EXPECT_EQ(CMGetArrayElementAt(status.value.array, 0, nullptr).value.uint16, 2);
  CMRelease(en);
  CMRelease(op);
}

TEST_F(CmciClient, EnumeratesInstanceNamesAndGetsClasses) {
  ASSERT_TRUE(sim_.start(orvtest::scenario_head()));
  Client c("http", "5988", pwd_);
  CMPIStatus st;
  CMPIObjectPath* op = newCMPIObjectPath("root/interop", "CIM_Namespace", nullptr);
  CMPIEnumeration* en = c.cl->ft->enumInstanceNames(c.cl, op, &st);
  ASSERT_NE(en, nullptr) << take_msg(st);
  std::set<std::string> names;
  while (CMHasNext(en, nullptr)) {
    CMPIObjectPath* p = CMGetNext(en, nullptr).value.ref;
    EXPECT_EQ(text(CMGetClassName(p, nullptr)), "CIM_Namespace");
    names.insert(text(CMGetKey(p, "Name", nullptr).value.string));
  }
  EXPECT_EQ(names, (std::set<std::string>{"root/cimv2", "root/interop"}));
  CMRelease(en);
  CMRelease(op);

  op = newCMPIObjectPath("root/interop", "CIM_Namespace", nullptr);
  CMAddKey(op, "Name", "root/cimv2", CMPI_chars);
  CMPIInstance* inst = c.cl->ft->getInstance(c.cl, op, 0, nullptr, &st);
  ASSERT_NE(inst, nullptr) << take_msg(st);
  EXPECT_EQ(text(CMGetProperty(inst, "Name", nullptr).value.string), "root/cimv2");
  CMRelease(inst);
  CMAddKey(op, "Name", "root/none", CMPI_chars);
  EXPECT_EQ(c.cl->ft->getInstance(c.cl, op, 0, nullptr, &st), nullptr);
  EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_FOUND);
  take_msg(st);
  CMRelease(op);

  op = newCMPIObjectPath("root/cimv2", "CIM_Fan", nullptr);
  CMPIConstClass* cc = c.cl->ft->getClass(c.cl, op, CMPI_FLAG_LocalOnly, nullptr, &st);
  ASSERT_NE(cc, nullptr) << take_msg(st);
  CMPIString* n = cc->ft->getClassName(cc, nullptr);
  CMPIString* s = cc->ft->getSuperClassName(cc, nullptr);
  CMPIString* x = cc->ft->getXml(cc, nullptr);
  EXPECT_EQ(text(n), "CIM_Fan");
  EXPECT_EQ(text(s), "CIM_CoolingDevice");
  EXPECT_EQ(text(x).rfind("<CLASS NAME=\"CIM_Fan\"", 0), 0u);
  CMRelease(n);
  CMRelease(s);
  CMRelease(x);
  cc->ft->release(cc);
  CMRelease(op);
}

TEST_F(CmciClient, CimErrorsBecomeTheirStatusCodes) {
  ASSERT_TRUE(sim_.start(orvtest::scenario_head()));
  Client c("http", "5988", pwd_);
  std::string msg;
  EXPECT_EQ(enum_status(c.cl, "root/nowhere", "CIM_Fan", &msg), CMPI_RC_ERR_INVALID_NAMESPACE);
  EXPECT_NE(msg.find("root/nowhere"), std::string::npos);
  EXPECT_EQ(enum_status(c.cl, "root/cimv2", "NUV_Missing", &msg), CMPI_RC_ERR_INVALID_CLASS);

  CMPIStatus st;
  CMPIObjectPath* op = newCMPIObjectPath("root/cimv2", "NUV_Missing", nullptr);
  CMPIConstClass* cc = c.cl->ft->getClass(c.cl, op, 0, nullptr, &st);
  EXPECT_EQ(cc, nullptr);
  EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_FOUND);
  take_msg(st);
  CMPIArgs* in = newCMPIArgs(nullptr);
  CMAddArg(in, "URI", "tftp://x/y", CMPI_chars);
  CMPIData ret = c.cl->ft->invokeMethod(c.cl, op, "InstallFromURI", in, nullptr, &st);
  EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_NE(take_msg(st).find("InstallFromURI"), std::string::npos);
  EXPECT_TRUE(ret.state & CMPI_nullValue);
  CMRelease(in);
  CMRelease(op);
}

TEST_F(CmciClient, CertificateAndLoginAreChecked) {
  ASSERT_TRUE(sim_.start(orvtest::scenario_head()));
  std::string msg;
  {
    Client good("https", "5989", pwd_, "/tmp/lab-tls/ca.pem");
    EXPECT_EQ(enum_status(good.cl, "root/interop", "CIM_Namespace", &msg), CMPI_RC_OK) << msg;
  }
  for (const char* trust : {"/tmp/lab-tls/wrong-ca.pem", ""}) {
    Client wrong("https", "5989", pwd_, trust);
    EXPECT_EQ(enum_status(wrong.cl, "root/interop", "CIM_Namespace", &msg), CMPI_RC_ERR_FAILED)
        << trust;
    EXPECT_EQ(msg.rfind(CMCI_MSG_CERT_NOT_VERIFIED ": ", 0), 0u) << msg;
  }
  Client bad_login("http", "5988", "wrongpw1");
  EXPECT_EQ(enum_status(bad_login.cl, "root/interop", "CIM_Namespace", &msg),
            CMPI_RC_ERR_ACCESS_DENIED);
  EXPECT_NE(msg.find("401"), std::string::npos) << msg;
}

TEST_F(CmciClient, TransportFaultsAreFailuresWithAMessage) {
  const struct {
    const char* cim;
    const char* expect_in_msg;
    CMPIrc rc;
  } cases[] = {
      {"fault = http-error\nfault_status = 503\n", "503", CMPI_RC_ERR_FAILED},
      {"fault = cim-error\nfault_code = 1\nfault_description = controller busy\n",
       "controller busy", CMPI_RC_ERR_FAILED},
      {"fault = cim-error\nfault_code = 4711\n", "4711", CMPI_RC_ERR_FAILED},
      {"fault = truncate\n", "failed", CMPI_RC_ERR_FAILED},
      {"fault = stall\n", "failed", CMPI_RC_ERR_FAILED},
      {"fault = wrong-login\n", "401", CMPI_RC_ERR_ACCESS_DENIED},
      {"http = 0\n", "failed", CMPI_RC_ERR_FAILED},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim_.start(orvtest::scenario_head(c.cim))) << c.cim;
    Client cl("http", "5988", pwd_);
    std::string msg;
    EXPECT_EQ(enum_status(cl.cl, "root/interop", "CIM_Namespace", &msg), c.rc) << c.cim;
    EXPECT_NE(msg.find(c.expect_in_msg), std::string::npos) << c.cim << ": " << msg;
    EXPECT_EQ(msg.find(CMCI_MSG_CERT_NOT_VERIFIED), std::string::npos) << c.cim << ": " << msg;
  }
}

TEST(CmciConnect, RefusesParametersThatWouldChangeTheUrl) {
  for (const char* host : {"evil.example/x?", "a@b", "h h", ""}) {
    CMPIStatus st;
    EXPECT_EQ(cmciConnect(host, "http", "5988", "u", "p", &st), nullptr) << host;
    EXPECT_EQ(st.rc, CMPI_RC_ERR_INVALID_PARAMETER);
    take_msg(st);
  }
  for (const char* port : {"5988/x", "0", "70000", "-1"}) {
    CMPIStatus st;
    EXPECT_EQ(cmciConnect("127.0.0.1", "http", port, "u", "p", &st), nullptr) << port;
    take_msg(st);
  }
  CMPIStatus st;
  EXPECT_EQ(cmciConnect("127.0.0.1", "file", "5988", "u", "p", &st), nullptr);
  take_msg(st);
}

}  // namespace
