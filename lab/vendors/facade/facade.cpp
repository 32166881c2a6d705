// The lab's Broadcom ("brcmfwup/cimv2") and LSI ("ilfu/cimv2") update providers.
//
// Both serve one method, InstallFromURI, on their SoftwareInstallationService. As the
// real ones do, they take the directory of an unpacked update package as "URI" (a plain
// path), look at what is in it and update from it. Each call is recorded in
// "/tmp/brcmfwup.calls" or "/tmp/ilfu.calls":
//   InstallFromURI <ns> <class> SCCN=<key> SN=<key> Name=<key> CCN=<key> URI=<arg> files=<yes|no>
//
// Answers, in this order:
//   a method other than InstallFromURI          CIM_ERR_METHOD_NOT_FOUND
//   a service path whose four keys differ from the service's own   CIM_ERR_NOT_FOUND
//   no "URI" string                             CIM_ERR_INVALID_PARAMETER
//   scenario error = TEXT                       CIM_ERR_FAILED with TEXT
//   URI not a directory holding files           4107 (the path or file does not exist)
//   scenario require = NAME and no NAME below the directory   4107
//   otherwise                                   scenario return (default 0)
// Scenario sections [brcmfwup] and [ilfu] of the lab's vendor scenario file.
#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "cmpimacs.h"
#include "vendor_kit.h"

namespace {

using namespace labvendor;

struct Service {
  const char* section;
  const char* record_file;
  const char* ns;
  const char* cls;
  const char* sccn;
  const char* name;
};

constexpr Service kBroadcom{"brcmfwup",          "/tmp/brcmfwup.calls",
                            "brcmfwup/cimv2",    "BRCMFWUP_SoftwareInstallationService",
                            "BRCMFWUP Provider", "BRCMFWUPSoftwareInstallationService"};
constexpr Service kLsi{"ilfu",          "/tmp/ilfu.calls",
                       "ilfu/cimv2",    "ILFU_SoftwareInstallationService",
                       "ILFU Provider", "ILFUSoftwareInstallationService"};
constexpr const char kSystemName[] = "Management Controller";

const CMPIBroker* g_broker;

CMPIStatus install(const Service& svc, const CMPIResult* rslt, const CMPIObjectPath* ref,
                   const char* method, const CMPIArgs* in) {
  const std::string sccn = key_text(ref, "SystemCreationClassName");
  const std::string sn = key_text(ref, "SystemName");
  const std::string name = key_text(ref, "Name");
  const std::string ccn = key_text(ref, "CreationClassName");
  CMPIData arg{};
  arg.state = CMPI_nullValue;
  if (in) arg = CMGetArg(in, "URI", nullptr);
  const bool has_uri = is_text(arg);
  const std::string uri = has_uri ? text_of(arg) : "";
  const bool files = has_uri && !uri.empty() && uri[0] == '/' && directory_with_files(uri);
  record(svc.record_file, std::string(method ? method : "") + " " + where(ref) + " SCCN=" + sccn +
                              " SN=" + sn + " Name=" + name + " CCN=" + ccn + " URI=" +
                              (has_uri ? uri : "<none>") + " files=" + (files ? "yes" : "no"));

  if (!method || strcasecmp(method, "InstallFromURI") != 0)
    return status(g_broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  if (sccn != svc.sccn || sn != kSystemName || name != svc.name || ccn != svc.cls)
    return status(g_broker, CMPI_RC_ERR_NOT_FOUND, std::string("no such ") + svc.cls);
  if (!has_uri) return status(g_broker, CMPI_RC_ERR_INVALID_PARAMETER, "URI is required");

  orvsim::Section sc = scenario_section(svc.section);
  if (auto err = sc.get("error")) return status(g_broker, CMPI_RC_ERR_FAILED, *err);
  CMPIUint32 ret = static_cast<CMPIUint32>(sc.get_long("return", 0));
  if (!files) ret = 4107;
  if (auto req = sc.get("require")) {
    struct stat st;
    if (req->find("..") != std::string::npos ||
        stat((uri + (uri.back() == '/' ? "" : "/") + *req).c_str(), &st) != 0)
      ret = 4107;
  }
  CMReturnData(rslt, &ret, CMPI_uint32);
  CMReturnDone(rslt);
  return ok();
}

}  // namespace

extern "C" {

static CMPIStatus FacadeCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) { return ok(); }

static CMPIStatus BroadcomInvoke(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                 const CMPIObjectPath* ref, const char* method, const CMPIArgs* in,
                                 CMPIArgs*) {
  return install(kBroadcom, rslt, ref, method, in);
}

static CMPIStatus LsiInvoke(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                            const CMPIObjectPath* ref, const char* method, const CMPIArgs* in,
                            CMPIArgs*) {
  return install(kLsi, rslt, ref, method, in);
}

static CMPIMethodMIFT broadcom_ft = {200, 200, "methodLabBrcmFwUp", FacadeCleanup, BroadcomInvoke};
static CMPIMethodMIFT lsi_ft = {200, 200, "methodLabIlfu", FacadeCleanup, LsiInvoke};
static CMPIMethodMI broadcom_mi = {nullptr, &broadcom_ft};
static CMPIMethodMI lsi_mi = {nullptr, &lsi_ft};

CMPIMethodMI* LabBrcmFwUp_Create_MethodMI(const CMPIBroker* broker, const CMPIContext*,
                                          CMPIStatus*) {
  g_broker = broker;
  return &broadcom_mi;
}

CMPIMethodMI* LabIlfu_Create_MethodMI(const CMPIBroker* broker, const CMPIContext*, CMPIStatus*) {
  g_broker = broker;
  return &lsi_mi;
}

}  // extern "C"
