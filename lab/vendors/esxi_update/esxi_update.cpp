// The lab's hypervisor software installation service ("root/cimv2").
//
// VMware_SoftwareInstallationService: one instance, keys CreationClassName, SystemName
// (the scenario's system_name, default "lab-esxi"), Name "SoftwareInstallationService",
// SystemCreationClassName "OMC_UnitaryComputerSystem". Its method InstallFromURI takes
// "URI" (the bundle's metadata.zip) and "Target" (the host's OMC_UnitaryComputerSystem),
// fetches the URI with libcurl (http, https, ftp, file), answers 4096 and starts a job.
// VMware_ConcreteJob: the jobs started, oldest first. Every enumeration shows each job's
// current "JobStatus" and then moves the job on to its next status; the last one stays.
//
// Scenario section [esxi]:
//   system_name = NAME
//   statuses = scan|update|reboot      the job's statuses in order; "scan", "update",
//                                      "reboot" and "obsolete" stand for the service's
//                                      own texts, anything else is taken as it is
//   error = TEXT                       InstallFromURI fails with CIM_ERR_FAILED and TEXT
//                                      (the two characters \n in TEXT stand for a line break)
//   job = 0                            InstallFromURI starts no job
// A bundle that cannot be fetched, or that is not a ZIP archive, gives a job with the one
// status "Unable to fetch metadata.zip: <why>" or "Invalid bundle metadata at supplied URI".
//
// Record file "/tmp/esxi_update.calls":
//   InstallFromURI <ns> <class> CCN=.. SN=.. Name=.. SCCN=.. URI=<uri> Target=<class>:<CCN>:<Name>
//   fetched=<bytes|error> EnumInstances <ns> <class>
#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "cmpimacs.h"
#include "uri_fetch.h"
#include "vendor_kit.h"

namespace {

using namespace labvendor;

constexpr const char kRecordFile[] = "/tmp/esxi_update.calls";
constexpr const char kServiceClass[] = "VMware_SoftwareInstallationService";
constexpr const char kJobClass[] = "VMware_ConcreteJob";
constexpr const char kSystemClass[] = "OMC_UnitaryComputerSystem";

const CMPIBroker* g_broker;

struct Job {
  std::string id;
  std::vector<std::string> statuses;
  std::size_t at = 0;
};
std::mutex g_mu;
std::vector<Job> g_jobs;
int g_job_count;

std::string system_name(const orvsim::Section& sc) { return sc.get_or("system_name", "lab-esxi"); }

std::vector<std::string> statuses_of(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = list.find('|', start);
    std::string s = list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (s == "scan")
      s = "Scanning URI for installable packages";
    else if (s == "update")
      s = "Scan of URI Complete and installable packages found. Starting Update.";
    else if (s == "reboot")
      s = "The update completed successfully, but the system needs to be rebooted for the "
          "changes to be effective.";
    else if (s == "obsolete")
      s = "Updates at supplied URI are obsolete or already installed";
    out.push_back(s);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

CMPIObjectPath* service_path(const char* ns, const std::string& sn) {
  CMPIObjectPath* op = CMNewObjectPath(g_broker, ns, kServiceClass, nullptr);
  if (!op) return nullptr;
  CMAddKey(op, "CreationClassName", kServiceClass, CMPI_chars);
  CMAddKey(op, "SystemName", sn.c_str(), CMPI_chars);
  CMAddKey(op, "Name", "SoftwareInstallationService", CMPI_chars);
  CMAddKey(op, "SystemCreationClassName", kSystemClass, CMPI_chars);
  return op;
}

bool is_class(const CMPIObjectPath* ref, const char* cls) {
  return ref && strcasecmp(chars(CMGetClassName(ref, nullptr)), cls) == 0;
}

CMPIStatus install(const CMPIResult* rslt, const CMPIObjectPath* ref, const CMPIArgs* in) {
  orvsim::Section sc = scenario_section("esxi");
  const std::string sn = system_name(sc);
  CMPIData uri_arg{}, target_arg{};
  uri_arg.state = target_arg.state = CMPI_nullValue;
  if (in) {
    uri_arg = CMGetArg(in, "URI", nullptr);
    target_arg = CMGetArg(in, "Target", nullptr);
  }
  const bool has_uri = is_text(uri_arg);
  const std::string uri = has_uri ? text_of(uri_arg) : "<none>";
  const CMPIObjectPath* target = !(target_arg.state & CMPI_nullValue) && target_arg.type == CMPI_ref
                                     ? target_arg.value.ref
                                     : nullptr;
  std::string tdesc = target ? std::string(chars(CMGetClassName(target, nullptr))) + ":" +
                                   key_text(target, "CreationClassName") + ":" +
                                   key_text(target, "Name")
                             : "<none>";
  std::string line = "InstallFromURI " + where(ref) + " CCN=" + key_text(ref, "CreationClassName") +
                     " SN=" + key_text(ref, "SystemName") + " Name=" + key_text(ref, "Name") +
                     " SCCN=" + key_text(ref, "SystemCreationClassName") + " URI=" + uri +
                     " Target=" + tdesc;

  if (key_text(ref, "CreationClassName") != kServiceClass || key_text(ref, "SystemName") != sn ||
      key_text(ref, "Name") != "SoftwareInstallationService" ||
      key_text(ref, "SystemCreationClassName") != kSystemClass) {
    record(kRecordFile, line);
    return status(g_broker, CMPI_RC_ERR_NOT_FOUND, "no such VMware_SoftwareInstallationService");
  }
  if (!has_uri || !target || !is_class(target, kSystemClass) ||
      key_text(target, "CreationClassName") != kSystemClass || key_text(target, "Name") != sn) {
    record(kRecordFile, line);
    return status(g_broker, CMPI_RC_ERR_INVALID_PARAMETER, "URI and Target of this host required");
  }
  if (auto err = sc.get("error")) {
    record(kRecordFile, line);
    std::string text = *err;
    for (std::size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return status(g_broker, CMPI_RC_ERR_FAILED, text);
  }

  std::string body, why;
  std::vector<std::string> statuses;
  if (!orvsim::fetch_uri(uri, "http,https,ftp,file", 60, 64u << 20, &body, &why)) {
    line += " fetched=error";
    statuses = {"Unable to fetch metadata.zip: " + why};
  } else {
    line += " fetched=" + std::to_string(body.size());
    if (body.compare(0, 4, "PK\x03\x04") != 0)
      statuses = {"Invalid bundle metadata at supplied URI"};
    else
      statuses = statuses_of(sc.get_or("statuses", "scan|update|reboot"));
  }
  record(kRecordFile, line);
  if (sc.get_bool("job", true)) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_jobs.push_back(Job{"lab-esxi-job-" + std::to_string(++g_job_count), statuses, 0});
  }
  CMPIUint32 ret = 4096;
  CMReturnData(rslt, &ret, CMPI_uint32);
  CMReturnDone(rslt);
  return ok();
}

}  // namespace

extern "C" {

static CMPIStatus EsxiCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { return ok(); }
static CMPIStatus EsxiMethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) { return ok(); }

static CMPIStatus EsxiEnum(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                           const CMPIObjectPath* ref, bool names) {
  record(kRecordFile, std::string(names ? "EnumInstanceNames " : "EnumInstances ") + where(ref));
  const char* ns = chars(CMGetNameSpace(ref, nullptr));
  if (is_class(ref, kServiceClass)) {
    CMPIObjectPath* op = service_path(ns, system_name(scenario_section("esxi")));
    if (op && names) {
      CMReturnObjectPath(rslt, op);
    } else if (CMPIInstance* ci = op ? CMNewInstance(g_broker, op, nullptr) : nullptr) {
      CMSetProperty(ci, "Name", "SoftwareInstallationService", CMPI_chars);
      CMReturnInstance(rslt, ci);
    }
  } else if (is_class(ref, kJobClass)) {
    std::lock_guard<std::mutex> lk(g_mu);
    for (Job& j : g_jobs) {
      CMPIObjectPath* op = CMNewObjectPath(g_broker, ns, kJobClass, nullptr);
      if (!op) continue;
      CMAddKey(op, "InstanceID", j.id.c_str(), CMPI_chars);
      if (names) {
        CMReturnObjectPath(rslt, op);
      } else if (CMPIInstance* ci = CMNewInstance(g_broker, op, nullptr)) {
        CMSetProperty(ci, "InstanceID", j.id.c_str(), CMPI_chars);
        CMSetProperty(ci, "JobStatus", j.statuses[j.at].c_str(), CMPI_chars);
        CMReturnInstance(rslt, ci);
        if (j.at + 1 < j.statuses.size()) ++j.at;
      }
    }
  }
  CMReturnDone(rslt);
  return ok();
}

static CMPIStatus EsxiEnumInstanceNames(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                        const CMPIResult* rslt, const CMPIObjectPath* ref) {
  return EsxiEnum(mi, ctx, rslt, ref, true);
}
static CMPIStatus EsxiEnumInstances(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                    const CMPIResult* rslt, const CMPIObjectPath* ref,
                                    const char**) {
  return EsxiEnum(mi, ctx, rslt, ref, false);
}
static CMPIStatus EsxiNotSupported(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                   const CMPIObjectPath*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
static CMPIStatus EsxiGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                  const CMPIObjectPath*, const char**) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
static CMPIStatus EsxiCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                     const CMPIObjectPath*, const CMPIInstance*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
static CMPIStatus EsxiModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                     const CMPIObjectPath*, const CMPIInstance*, const char**) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
static CMPIStatus EsxiExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                const CMPIObjectPath*, const char*, const char*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}

static CMPIStatus EsxiInvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                   const CMPIObjectPath* ref, const char* method,
                                   const CMPIArgs* in, CMPIArgs*) {
  if (!method || strcasecmp(method, "InstallFromURI") != 0 || !is_class(ref, kServiceClass)) {
    record(kRecordFile, std::string("InvokeMethod ") + (method ? method : "") + " " + where(ref));
    return status(g_broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  }
  return install(rslt, ref, in);
}

static CMPIInstanceMIFT esxi_instance_ft = {
    200,
    200,
    "instanceLabEsxiUpdate",
    EsxiCleanup,
    EsxiEnumInstanceNames,
    EsxiEnumInstances,
    EsxiGetInstance,
    EsxiCreateInstance,
    EsxiModifyInstance,
    EsxiNotSupported,
    EsxiExecQuery,
};
static CMPIMethodMIFT esxi_method_ft = {200, 200, "methodLabEsxiUpdate", EsxiMethodCleanup,
                                        EsxiInvokeMethod};
static CMPIInstanceMI esxi_instance_mi = {nullptr, &esxi_instance_ft};
static CMPIMethodMI esxi_method_mi = {nullptr, &esxi_method_ft};

CMPIInstanceMI* LabEsxiUpdate_Create_InstanceMI(const CMPIBroker* broker, const CMPIContext*,
                                                CMPIStatus*) {
  g_broker = broker;
  return &esxi_instance_mi;
}

CMPIMethodMI* LabEsxiUpdate_Create_MethodMI(const CMPIBroker* broker, const CMPIContext*,
                                            CMPIStatus*) {
  g_broker = broker;
  return &esxi_method_mi;
}

}  // extern "C"
