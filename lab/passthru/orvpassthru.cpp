// The lab's pass-through provider NUVOPP for NUV_Concrete.
//
// Every call is appended as one line to the record file "/tmp/orvpassthru.calls":
//   EnumInstanceNames <namespace> <class>
//   EnumInstances <namespace> <class>
//   InvokeMethod <method> <namespace> <class> Name=<key> namespace=<argument>
// EnumInstanceNames and EnumInstances answer one instance (Name "NUV_Concrete");
// GetClass answers 0. The controller's update service NUV_SoftwareInstallationService and
// its jobs (CIM_ConcreteJob) are forwarded to the controller (orv_forward.h).
#include <strings.h>

#include <string>

#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"
#include "orv_forward.h"
#include "vendor_kit.h"

namespace {

constexpr const char kClass[] = "NUV_Concrete";

using labvendor::chars;
using labvendor::text_of;
using labvendor::where;

const CMPIBroker* g_broker;

void record(const std::string& line) { labvendor::record(passthru::kRecordFile, line); }

using labvendor::ok;
CMPIStatus unsupported() { return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr}; }

CMPIObjectPath* the_path(const CMPIObjectPath* ref) {
  const char* ns = ref ? chars(CMGetNameSpace(ref, nullptr)) : "nuv/cimv2";
  CMPIObjectPath* op = CMNewObjectPath(g_broker, ns, kClass, nullptr);
  if (op) CMAddKey(op, "Name", kClass, CMPI_chars);
  return op;
}

}  // namespace

extern "C" {

static CMPIStatus OppCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { return ok(); }
static CMPIStatus OppMethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) { return ok(); }

static CMPIStatus OppEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                       const CMPIObjectPath* ref) {
  record("EnumInstanceNames " + where(ref));
  if (passthru::forwarded_class(ref)) return passthru::forward_enum(g_broker, rslt, ref, true);
  if (CMPIObjectPath* op = the_path(ref)) CMReturnObjectPath(rslt, op);
  CMReturnDone(rslt);
  return ok();
}

static CMPIStatus OppEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                   const CMPIObjectPath* ref, const char**) {
  record("EnumInstances " + where(ref));
  if (passthru::forwarded_class(ref)) return passthru::forward_enum(g_broker, rslt, ref, false);
  CMPIObjectPath* op = the_path(ref);
  if (CMPIInstance* ci = op ? CMNewInstance(g_broker, op, nullptr) : nullptr) {
    CMSetProperty(ci, "Name", kClass, CMPI_chars);
    CMReturnInstance(rslt, ci);
  }
  CMReturnDone(rslt);
  return ok();
}

static CMPIStatus OppGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                 const CMPIObjectPath*, const char**) {
  return unsupported();
}
static CMPIStatus OppCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                    const CMPIObjectPath*, const CMPIInstance*) {
  return unsupported();
}
static CMPIStatus OppModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                    const CMPIObjectPath*, const CMPIInstance*, const char**) {
  return unsupported();
}
static CMPIStatus OppDeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                    const CMPIObjectPath*) {
  return unsupported();
}
static CMPIStatus OppExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                               const CMPIObjectPath*, const char*, const char*) {
  return unsupported();
}

static CMPIStatus OppInvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                  const CMPIObjectPath* ref, const char* method, const CMPIArgs* in,
                                  CMPIArgs*) {
  std::string line = std::string("InvokeMethod ") + (method ? method : "") + " " + where(ref);
  if (ref) line += " Name=" + text_of(CMGetKey(ref, "Name", nullptr));
  if (in) line += " namespace=" + text_of(CMGetArg(in, "namespace", nullptr));
  record(line);
  if (passthru::forwarded_class(ref))
    return passthru::forward_method(g_broker, rslt, ref, method, in);
  if (!method || strcasecmp(method, "GetClass") != 0)
    return CMPIStatus{CMPI_RC_ERR_METHOD_NOT_FOUND, nullptr};
  CMPIValue v;
  v.uint32 = 0;
  CMReturnData(rslt, &v, CMPI_uint32);
  CMReturnDone(rslt);
  return ok();
}

static CMPIInstanceMIFT opp_instance_ft = {
    200,
    200,
    "instanceNUVOPP",
    OppCleanup,
    OppEnumInstanceNames,
    OppEnumInstances,
    OppGetInstance,
    OppCreateInstance,
    OppModifyInstance,
    OppDeleteInstance,
    OppExecQuery,
};
static CMPIMethodMIFT opp_method_ft = {200, 200, "methodNUVOPP", OppMethodCleanup, OppInvokeMethod};
static CMPIInstanceMI opp_instance_mi = {nullptr, &opp_instance_ft};
static CMPIMethodMI opp_method_mi = {nullptr, &opp_method_ft};

CMPIInstanceMI* NUVOPP_Create_InstanceMI(const CMPIBroker* broker, const CMPIContext*,
                                         CMPIStatus*) {
  g_broker = broker;
  return &opp_instance_mi;
}

CMPIMethodMI* NUVOPP_Create_MethodMI(const CMPIBroker* broker, const CMPIContext*, CMPIStatus*) {
  g_broker = broker;
  return &opp_method_mi;
}

}  // extern "C"
