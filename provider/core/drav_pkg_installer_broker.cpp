// The provider's entry points: factory functions, function tables, the broker instance and
// the method dispatch of InstallFromURI and ResetCimmon.
#include "drav_pkg_installer_broker.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "bounded_copy.h"
#include "cmpimacs.h"
#include "drav_run.h"
#include "drav_status.h"
#include "drav_transfer.h"
#include "text.h"

extern "C" {
const CMPIBroker* NUV_VMWarePackageInstallationBroker;
const char* _DRAVClassName = drav::kClassName;
const char* _DRAVSuperClassName = drav::kSuperClassName;
const char* _DRAVNameSpace = drav::kNameSpace;
int32_t g_is_backup_update;
int32_t filelocation;
}

namespace drav {
int g_worker_start_wait_ms = 1000;
}

namespace {

// Properties of the broker instance.
constexpr const char kSystemCreationClassName[] = "CIM_ComputerSystem";
constexpr const char kCreationClassName[] = "NUV_PackageInstallationBroker";
constexpr const char kInstanceName[] = "NUV:PackageInstallationBroker";
constexpr const char kInstanceNameKey[] = "NUV:NUV_PackageInstallationBroker";
constexpr const char kJobClass[] = "CIM_ConcreteJob";

// Both InstallFromURI and ResetCimmon refuse with it.
constexpr const char kMsgBusy[] = "An installation process is running";

constexpr CMPIUint32 kReturnFailed = 1;
constexpr CMPIUint32 kReturnInvalidUri = 3;
constexpr CMPIUint32 kReturnOk = 0;

CMPIMethodMIFT method_ft = {
    200,
    200,
    "methodNUV_VMWarePackageInstallationProvider",
    NUV_VMWarePackageInstallationProviderMethodCleanup,
    NUV_VMWarePackageInstallationProviderInvokeMethod,
};

CMPIInstanceMIFT instance_ft = {
    200,
    200,
    "instanceNUV_VMWarePackageInstallationProvider",
    NUV_VMWarePackageInstallationProviderCleanup,
    NUV_VMWarePackageInstallationProviderEnumInstanceNames,
    NUV_VMWarePackageInstallationProviderEnumInstances,
    NUV_VMWarePackageInstallationProviderGetInstance,
    NUV_VMWarePackageInstallationProviderCreateInstance,
    NUV_VMWarePackageInstallationProviderModifyInstance,
    NUV_VMWarePackageInstallationProviderDeleteInstance,
    NUV_VMWarePackageInstallationProviderExecQuery,
};

CMPIMethodMI method_mi = {nullptr, &method_ft};
CMPIInstanceMI instance_mi = {nullptr, &instance_ft};

CMPIStatus status(CMPIrc rc) {
  CMPIStatus st = {rc, nullptr};
  return st;
}

CMPIStatus status_with(CMPIrc rc, const char* msg) {
  CMPIStatus st = {rc, nullptr};
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  if (mb && mb->eft && mb->eft->newString) st.msg = mb->eft->newString(mb, msg, nullptr);
  return st;
}

void return_uint32(const CMPIResult* rslt, CMPIUint32 value) {
  if (!rslt) return;
  CMPIValue v;
  v.uint32 = value;
  CMReturnData(rslt, &v, CMPI_uint32);
}

void return_done(const CMPIResult* rslt) {
  if (rslt) CMReturnDone(rslt);
}

// A refused call: the status with its message, the return value, and the end of the result.
CMPIStatus refuse(const CMPIResult* rslt, CMPIrc rc, const char* msg, CMPIUint32 value) {
  CMPIStatus st = status_with(rc, msg);
  return_uint32(rslt, value);
  return_done(rslt);
  return st;
}

const char* chars_of(const CMPIString* s) {
  if (!s) return nullptr;
  return CMGetCharsPtr(s, nullptr);
}

bool same_name(const char* a, const char* b) { return a && b && txt::iequals(a, b); }

// A string argument's text, or null when it is absent, null or of another type.
const char* string_arg(const CMPIArgs* in, const char* name) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetArg(in, name, &rc);
  if (rc.rc != CMPI_RC_OK || d.type != CMPI_string || (d.state & CMPI_nullValue) || !d.value.string)
    return nullptr;
  return chars_of(d.value.string);
}

// Calls each(piece) for the non-empty pieces between "|" of a URI list, in order, while
// it returns true.
template <class Each>
void for_each_uri(std::string_view rest, Each each) {
  while (!rest.empty()) {
    std::size_t bar = rest.find('|');
    std::string_view piece = rest.substr(0, bar);
    rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    if (!piece.empty() && !each(piece)) return;
  }
}

// The package table holds kMaxPkgs records with URIs of at most 199 characters: a list
// that does not fit is refused whole, since a cut URI names another descriptor and a
// dropped one would go unreported. A list without a URI ("", "|||") is refused too: its
// job would read Completed with nothing installed.
bool uri_list_fits(const char* list) {
  int count = 0;
  bool fits = true;
  for_each_uri(list, [&](std::string_view piece) {
    if (piece.size() >= sizeof(PkgRecord::PkgXMLURI)) {
      drav::debugf_ts("URI of %zu characters refused: the limit is %zu.\n", piece.size(),
                      sizeof(PkgRecord::PkgXMLURI) - 1);
      fits = false;
    } else if (++count > drav::kMaxPkgs) {
      drav::debugf_ts("More than %d URIs refused.\n", drav::kMaxPkgs);
      fits = false;
    }
    return fits;
  });
  if (fits && count == 0) {
    drav::debug_ts("A URI list without a URI refused.\n");
    fits = false;
  }
  return fits;
}

// InstallOptions picks the mode; the flags are chosen afresh for every request.
void select_mode(const CMPIArgs* in) {
  is_sync_install = 0;
  is_async_install = 0;
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetArg(in, "InstallOptions", &rc);
  if (rc.rc == CMPI_RC_OK && d.type == CMPI_uint16A && !(d.state & CMPI_nullValue) &&
      d.value.array) {
    CMPICount n = CMGetArrayCount(d.value.array, nullptr);
    for (CMPICount i = 0; i < n; ++i) {
      CMPIStatus erc = {CMPI_RC_OK, nullptr};
      CMPIData e = CMGetArrayElementAt(d.value.array, i, &erc);
      if (erc.rc != CMPI_RC_OK || (e.state & CMPI_nullValue)) continue;
      if (e.value.uint16 == drav::kInstallSync) is_sync_install = 1;
      if (e.value.uint16 == drav::kInstallAsync) is_async_install = 1;
    }
  }
  if (is_sync_install != 1) is_async_install = 1;
}

void select_backup(const CMPIArgs* in) {
  const char* args = string_arg(in, "UpdateArgs");
  if (!args) args = "";
  drav::debugf("UpdateArgs = %s\n", args);
  if (std::strstr(args, "--backup")) {
    debug("--backup is selected.\n");
    g_is_backup_update = 1;
  } else {
    debug("--backup is not selected.\n");
    g_is_backup_update = 0;
  }
}

// Asks the job library for a new job; its identifier lands in instanceID.
bool create_job() {
  DravJobDescriptor desc;
  std::memset(&desc, 0, sizeof desc);
  orv::copy_field(desc.jobName, drav::kJobName);
  orv::copy_field(desc.libraryPath, drav::kThisLibrary);
  orv::copy_field(desc.statusFunction, drav::kStatusFunction);
  orv::copy_field(desc.cleanupFunction, drav::kCleanupFunction);

  // The job library may keep threads of its own running after the call; its code stays
  // mapped when the handle is closed.
  void* lib = dlopen(drav::kJobLibrary, RTLD_LAZY | RTLD_NODELETE);
  if (!lib) {
    drav::debugf_ts("Cannot load %s: %s\n", drav::kJobLibrary, dlerror());
    return false;
  }
  bool ok = false;
  if (void* sym = dlsym(lib, drav::kJobCreateEntry)) {
    auto create = reinterpret_cast<CreateJobInstanceFn>(sym);
    char id[drav::kInstanceIdSize] = {};
    if (create(id, drav::kInstanceIdSize, &desc) == 0) {
      id[sizeof id - 1] = '\0';
      orv::copy_field(instanceID, id);
      ok = true;
    }
  }
  dlclose(lib);
  return ok;
}

int job_number_of(const char* id) {
  const char* dash = std::strchr(id, '-');
  if (!dash) return 0;
  long n = std::strtol(dash + 1, nullptr, 10);
  if (n < 0 || n > 0x7fffffffL) return 0;
  return static_cast<int>(n);
}

void fill_instance_properties(CMPIInstance* ci) {
  char sys_name[64] = {};
  get_sys_name(sys_name, sizeof sys_name);
  CMSetProperty(ci, "SystemCreationClassName", kSystemCreationClassName, CMPI_chars);
  CMSetProperty(ci, "SystemName", sys_name, CMPI_chars);
  CMSetProperty(ci, "CreationClassName", kCreationClassName, CMPI_chars);
  CMSetProperty(ci, "Name", kInstanceName, CMPI_chars);
}

// Steps shared by GetInstance and EnumInstances: the one instance of this host.
void return_broker_instance(const CMPIResult* rslt) {
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  CMPIObjectPath* op = CMNewObjectPath(mb, drav::kNameSpace, drav::kClassName, nullptr);
  CMPIInstance* ci = op ? CMNewInstance(mb, op, nullptr) : nullptr;
  if (ci) {
    fill_instance_properties(ci);
    CMReturnInstance(rslt, ci);
  }
  CMReturnDone(rslt);
}

// `at_once` is set for the answers that skip the closing log entry.
CMPIStatus invoke_install(const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
                          const CMPIArgs* in, CMPIArgs* out, bool* at_once) {
  drav::debug_ts("calling Method: InstallFromURI.\n");

  // One request at a time: checking and raising the busy count is one step.
  if (!drav::try_claim_busy()) {
    *at_once = true;
    return refuse(rslt, CMPI_RC_ERR_FAILED, kMsgBusy, kReturnFailed);
  }
  if (!in) {
    drav::release_busy();
    return refuse(rslt, CMPI_RC_ERR_METHOD_NOT_FOUND, "IN Parameter is NULL", kReturnFailed);
  }
  const char* uri = string_arg(in, "URI");
  if (!uri || !uri_list_fits(uri)) {
    drav::release_busy();
    *at_once = true;
    return refuse(rslt, CMPI_RC_ERR_FAILED, "Invalid parameter URI.", kReturnInvalidUri);
  }
  select_mode(in);
  select_backup(in);

  // The initial reports are made before this request's job exists; its status file is
  // written once the job does, so the previous job's file is left as it was.
  drav::suppress_status_file(true);
  initPkgInstall(uri);
  drav::suppress_status_file(false);

  if (is_sync_install == 1 || is_async_install == 0) {
    // A synchronous request has no job of its own: with both options given its reports
    // would otherwise land in the previous job's status file.
    // The run happens on this thread, under the busy count claimed above; its result
    // is the answer: 0 when the last package deployed installed, else 1.
    drav::suppress_status_file(true);
    int result = syncInstallAllPkgs(ctx);
    drav::suppress_status_file(false);
    drav::release_busy();
    return_uint32(rslt, result == 0 ? kReturnOk : kReturnFailed);
    return_done(rslt);
    return status(CMPI_RC_OK);
  }

  debug("using async installation.\n");
  if (!create_job()) {
    drav::release_busy();
    *at_once = true;
    return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create job instance", kReturnFailed);
  }
  debug("New Job Created.\n");
  // This request's job, taken while the busy count is ours: instanceID names whichever
  // job was created last, and the next request may create one as soon as the worker ends.
  char job_id[drav::kInstanceIdSize];
  orv::copy_field(job_id, instanceID);
  DravHandOff rec;
  rec.jobNumber = job_number_of(job_id);
  rec.ctx = ctx;
  drav::set_running_job(rec.jobNumber);
  drav::write_status_file(drav::build_status_line(0));

  debug("Creating new thread\n");
  if (!drav::start_worker(rec, drav::g_worker_start_wait_ms)) {
    debug("Create new thread fail.\n");
    drav::clear_running_job();
    drav::release_busy();
    *at_once = true;
    return refuse(rslt, CMPI_RC_ERR_FAILED, "Fail to create file transfer thread.", kReturnFailed);
  }
  debug("Create new thread success.\n");

  CMPIStatus st = status(CMPI_RC_OK);
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  const char* ns = ref ? chars_of(CMGetNameSpace(ref, nullptr)) : nullptr;
  CMPIObjectPath* job = CMNewObjectPath(mb, ns ? ns : drav::kNameSpace, kJobClass, &st);
  if (job) {
    CMAddKey(job, "InstanceID", job_id, CMPI_chars);
    if (out) st = CMAddArg(out, "Job", &job, CMPI_ref);
  }
  return_uint32(rslt, drav::kReturnJobStarted);
  return_done(rslt);
  debug("Job accomplished.\n");
  return st;
}

CMPIStatus invoke_reset(const CMPIResult* rslt) {
  drav::debug_ts("Enter ResetCimmon.\n");
  // A running installation uses the transfer store and the marker file.
  if (!drav::try_claim_busy()) return refuse(rslt, CMPI_RC_ERR_FAILED, kMsgBusy, kReturnFailed);
  reset_cimmon();
  // No run is going on: a working directory left here is an interrupted run's.
  if (util_remove_file(drav::kUnzipPath) < 0)
    debug("Fail to delete files under DRAV_UNZIP_PATH. \n");
  drav::release_busy();
  return_uint32(rslt, kReturnOk);
  return_done(rslt);
  return status(CMPI_RC_OK);
}

}  // namespace

void get_sys_name(char* buf, std::size_t size) {
  if (!buf || size == 0) return;
  struct utsname u;
  if (uname(&u) != 0) {
    buf[0] = '\0';
    return;
  }
  orv::copy_bounded(buf, size, u.nodename);
}

extern "C" {

void NUV_VMWarePackageInstallationProviderInit(void) {
  drav::debug_ts("DRAV:  Initializing the NUV vmware package installation Provider.\n");
  // The jobs of a run that a previous load of the provider left going are ended.
  static std::once_flag ended;
  std::call_once(ended, drav::end_interrupted_runs);
}

CMPIMethodMI* NUV_VMWarePackageInstallationProvider_Create_MethodMI(const CMPIBroker* broker,
                                                                    const CMPIContext*,
                                                                    CMPIStatus*) {
  NUV_VMWarePackageInstallationBroker = broker;
  NUV_VMWarePackageInstallationProviderInit();
  return &method_mi;
}

CMPIInstanceMI* NUV_VMWarePackageInstallationProvider_Create_InstanceMI(const CMPIBroker* broker,
                                                                        const CMPIContext*,
                                                                        CMPIStatus*) {
  NUV_VMWarePackageInstallationBroker = broker;
  NUV_VMWarePackageInstallationProviderInit();
  return &instance_mi;
}

CMPIStatus NUV_VMWarePackageInstallationProviderCleanup(CMPIInstanceMI*, const CMPIContext*,
                                                        CMPIBoolean) {
  return status(CMPI_RC_NEVER_UNLOAD);
}

CMPIStatus NUV_VMWarePackageInstallationProviderMethodCleanup(CMPIMethodMI*, const CMPIContext*,
                                                              CMPIBoolean) {
  drav::debug_ts("calling NUV_VMWarePackageInstallationProviderMethodCleanup.\n");
  // A running worker keeps the library loaded even when the last package has reported.
  if (drav::run().totalstatus.load() == 0 ||
      __atomic_load_n(&Dravchild_thread_num, __ATOMIC_SEQ_CST) > 0)
    return status(CMPI_RC_NEVER_UNLOAD);
  return status(CMPI_RC_OK);
}

CMPIStatus NUV_VMWarePackageInstallationProviderCreateInstance(CMPIInstanceMI*, const CMPIContext*,
                                                               const CMPIResult*,
                                                               const CMPIObjectPath*,
                                                               const CMPIInstance*) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus NUV_VMWarePackageInstallationProviderModifyInstance(CMPIInstanceMI*, const CMPIContext*,
                                                               const CMPIResult*,
                                                               const CMPIObjectPath*,
                                                               const CMPIInstance*, const char**) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus NUV_VMWarePackageInstallationProviderDeleteInstance(CMPIInstanceMI*, const CMPIContext*,
                                                               const CMPIResult*,
                                                               const CMPIObjectPath*) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus NUV_VMWarePackageInstallationProviderExecQuery(CMPIInstanceMI*, const CMPIContext*,
                                                          const CMPIResult*, const CMPIObjectPath*,
                                                          const char*, const char*) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus NUV_VMWarePackageInstallationProviderGetInstance(CMPIInstanceMI*, const CMPIContext*,
                                                            const CMPIResult* rslt,
                                                            const CMPIObjectPath*, const char**) {
  drav::debug_ts("Enter NUV_VMWarePackageInstallationProviderGetInstance.\n");
  return_broker_instance(rslt);
  return status(CMPI_RC_OK);
}

CMPIStatus NUV_VMWarePackageInstallationProviderEnumInstances(CMPIInstanceMI*, const CMPIContext*,
                                                              const CMPIResult* rslt,
                                                              const CMPIObjectPath*, const char**) {
  drav::debug_ts("Enter NUV_VMWarePackageInstallationProviderEnumInstances.\n");
  return_broker_instance(rslt);
  drav::debug_ts("Complete NUV_VMWarePackageInstallationProviderEnumInstances.\n");
  return status(CMPI_RC_OK);
}

CMPIStatus NUV_VMWarePackageInstallationProviderEnumInstanceNames(CMPIInstanceMI*,
                                                                  const CMPIContext*,
                                                                  const CMPIResult* rslt,
                                                                  const CMPIObjectPath*) {
  drav::debug_ts("Enter NUV_VMWarePackageInstallationProviderEnumInstanceNames.\n");
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  CMPIObjectPath* op = CMNewObjectPath(mb, drav::kNameSpace, drav::kClassName, nullptr);
  if (op) {
    char sys_name[64] = {};
    get_sys_name(sys_name, sizeof sys_name);
    CMAddKey(op, "SystemCreationClassName", kSystemCreationClassName, CMPI_chars);
    CMAddKey(op, "SystemName", sys_name, CMPI_chars);
    CMAddKey(op, "CreationClassName", kCreationClassName, CMPI_chars);
    CMAddKey(op, "Name", kInstanceNameKey, CMPI_chars);
    CMReturnObjectPath(rslt, op);
  }
  CMReturnDone(rslt);
  return status(CMPI_RC_OK);
}

CMPIStatus NUV_VMWarePackageInstallationProviderInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                                             const CMPIResult* rslt,
                                                             const CMPIObjectPath* ref,
                                                             const char* methodName,
                                                             const CMPIArgs* in, CMPIArgs* out) {
  drav::debug_ts("Enter NUV_VMWarePackageInstallationProviderInvokeMethod.\n");
  drav::debugf_ts("methodName:%s\n", methodName ? methodName : "");

  CMPIStatus st;
  const char* cls = ref ? chars_of(CMGetClassName(ref, nullptr)) : nullptr;
  if (!same_name(cls, drav::kClassName) ||
      !(same_name(methodName, drav::kMethodInstall) || same_name(methodName, drav::kMethodReset))) {
    st = refuse(rslt, CMPI_RC_ERR_METHOD_NOT_FOUND, "InValid Method Name", kReturnFailed);
  } else if (same_name(methodName, drav::kMethodReset)) {
    st = invoke_reset(rslt);
  } else {
    bool at_once = false;
    st = invoke_install(ctx, rslt, ref, in, out, &at_once);
    if (at_once) return st;
  }
  drav::debug_ts("Complete NUV_VMWarePackageInstallationProviderInvokeMethod.\n");
  return st;
}

}  // extern "C"

void initPkgInstall(const char* uriList) {
  const char* list = uriList ? uriList : "";
  debug("Enter initPkgInstall.\n");
  drav::debugf("Package URI list:%s\n", list);
  set_totalstatus(0);

  // At most kMaxPkgs pieces (InstallFromURI refuses a longer list).
  std::string_view pieces[drav::kMaxPkgs];
  int count = 0;
  for_each_uri(list, [&](std::string_view piece) {
    pieces[count++] = piece;
    return count < drav::kMaxPkgs;
  });
  // The count is set first, so the status line of every initial report lists this
  // request's records.
  drav::Run& run = drav::run();
  run.pkgnum = count;

  for (int i = 0; i < count; ++i) {
    PkgRecord& rec = run.pkgInstance[i];
    std::memset(&rec, 0, sizeof rec);
    run.payload_uri_too_long[i] = false;
    orv::copy_field(rec.PkgXMLURI, pieces[i]);
    std::string_view stored = orv::field_view(rec.PkgXMLURI);
    std::size_t slash = stored.rfind('/');
    orv::copy_field(rec.TFTPPayloadPkgURIs, slash == std::string_view::npos
                                                ? std::string_view()
                                                : stored.substr(0, slash + 1));
    rec.OrderFlag = drav::kOrderInitial;
    orv::copy_field(rec.supersedes, "No supersedes");
    rec.PreReqCount = 0;
    update_Pkg_Install_status(i, drav::Status::initialized, drav::kMsgInitialized);
    drav::debugf("%d\n", i);
    drav::debugf(" Package XML path:%s\n", rec.PkgXMLURI);
    drav::debugf(" Package URI address:%s\n", rec.TFTPPayloadPkgURIs);
  }
  drav::debugf("Total Package number is %d\n", count);

  const char* first = count > 0 ? run.pkgInstance[0].PkgXMLURI : "";
  if (std::strstr(first, "file://"))
    filelocation = drav::kLocationFile;
  else if (std::strstr(first, "tftp://"))
    filelocation = drav::kLocationTftp;
  else if (std::strstr(first, "sftp://"))
    filelocation = drav::kLocationSftp;
  else if (std::strstr(first, "ftp://"))
    filelocation = drav::kLocationFtp;
  else {
    filelocation = drav::kLocationOther;
    debug("Unknown file location .\n");
  }
  debug("Complete initPkgInstall.\n");
}
