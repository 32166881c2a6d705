// The lab's job library.
//
// create_job_instance registers a job for a caller that names, in its descriptor, the
// library and the two functions through which the job's progress is read
// (status function: id, state out, text out, text size) and its traces removed (cleanup
// function: id). The library is also the CMPI instance provider "LabConcreteJob" of
// CIM_ConcreteJob: every enumeration or GetInstance reads the job's current state through
// the status function; deleting a finished job calls the cleanup function.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"

namespace {

struct JobDescriptor {
  char jobName[256];
  char libraryPath[256];
  char statusFunction[256];
  char cleanupFunction[256];
};

using StatusFn = int (*)(const char* id, int* state, char* text, int size);
using CleanupFn = int (*)(const char* id);

// CIM job states.
constexpr CMPIUint16 kJobNew = 2;
constexpr CMPIUint16 kJobCompleted = 7;
constexpr CMPIUint16 kJobException = 10;

constexpr const char kJobClass[] = "CIM_ConcreteJob";

struct Job {
  std::string id;
  std::string name;
  StatusFn status;
  CleanupFn cleanup;
  int state = kJobNew;
  std::string text;
};

std::mutex g_mutex;
std::vector<Job> g_jobs;
int g_last_number = 0;
const CMPIBroker* g_broker;

std::string field(const char (&f)[256]) {
  const void* z = std::memchr(f, '\0', sizeof f);
  return std::string(f, z ? static_cast<const char*>(z) - f : sizeof f);
}

void* resolve(const std::string& library, const std::string& name) {
  // The library is normally loaded already (it is the caller); look there first.
  if (void* lib = dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
    void* sym = dlsym(lib, name.c_str());
    dlclose(lib);
    if (sym) return sym;
  }
  return dlsym(RTLD_DEFAULT, name.c_str());
}

// Reads the job's state through its status function (with g_mutex held).
void refresh(Job& job) {
  int state = job.state;
  char text[1024] = {};
  job.status(job.id.c_str(), &state, text, sizeof text);
  job.state = state;
  if (text[0]) job.text = text;
}

CMPIStatus status(CMPIrc rc, const char* msg = nullptr) {
  CMPIStatus st = {rc, nullptr};
  if (msg && g_broker) st.msg = CMNewString(g_broker, msg, nullptr);
  return st;
}

const char* chars(const CMPIString* s) { return s ? CMGetCharsPtr(s, nullptr) : nullptr; }

const char* namespace_of(const CMPIObjectPath* ref) {
  const char* ns = ref ? chars(CMGetNameSpace(ref, nullptr)) : nullptr;
  return ns ? ns : "drav/cimv2";
}

CMPIObjectPath* path_of(const char* ns, const Job& job) {
  CMPIObjectPath* op = CMNewObjectPath(g_broker, ns, kJobClass, nullptr);
  if (op) CMAddKey(op, "InstanceID", job.id.c_str(), CMPI_chars);
  return op;
}

CMPIInstance* instance_of(const char* ns, const Job& job) {
  CMPIObjectPath* op = path_of(ns, job);
  CMPIInstance* ci = op ? CMNewInstance(g_broker, op, nullptr) : nullptr;
  if (!ci) return nullptr;
  CMPIUint16 state = static_cast<CMPIUint16>(job.state);
  CMSetProperty(ci, "InstanceID", job.id.c_str(), CMPI_chars);
  CMSetProperty(ci, "Name", job.name.c_str(), CMPI_chars);
  CMSetProperty(ci, "JobState", &state, CMPI_uint16);
  CMSetProperty(ci, "JobStatus", job.text.c_str(), CMPI_chars);
  return ci;
}

// The InstanceID key of a reference, or "".
std::string key_of(const CMPIObjectPath* ref) {
  if (!ref) return std::string();
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  CMPIData d = CMGetKey(ref, "InstanceID", &rc);
  if (rc.rc != CMPI_RC_OK || (d.state & CMPI_nullValue)) return std::string();
  if (d.type == CMPI_string && d.value.string) {
    const char* s = chars(d.value.string);
    return s ? s : "";
  }
  if (d.type == CMPI_chars && d.value.chars) return d.value.chars;
  return std::string();
}

Job* find(const std::string& id) {
  for (Job& j : g_jobs)
    if (j.id == id) return &j;
  return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int create_job_instance(char* id, int size,
                                                               JobDescriptor* desc) {
  if (!id || size <= 0 || !desc) return 1;
  Job job;
  job.name = field(desc->jobName);
  std::string library = field(desc->libraryPath);
  job.status = reinterpret_cast<StatusFn>(resolve(library, field(desc->statusFunction)));
  job.cleanup = reinterpret_cast<CleanupFn>(resolve(library, field(desc->cleanupFunction)));
  if (job.name.empty() || !job.status || !job.cleanup) return 1;

  std::lock_guard<std::mutex> lk(g_mutex);
  int number = g_last_number + 1;
  std::string text = job.name + "-" + std::to_string(number);
  if (text.size() + 1 > static_cast<std::size_t>(size)) return 1;
  g_last_number = number;
  std::snprintf(id, static_cast<std::size_t>(size), "%s-%d", job.name.c_str(), number);
  job.id = text;
  g_jobs.push_back(job);
  return 0;
}

static CMPIStatus JobCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) {
  // The jobs live as long as the process.
  return status(CMPI_RC_NEVER_UNLOAD);
}

static CMPIStatus JobEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                       const CMPIObjectPath* ref) {
  const char* ns = namespace_of(ref);
  std::lock_guard<std::mutex> lk(g_mutex);
  for (const Job& j : g_jobs)
    if (CMPIObjectPath* op = path_of(ns, j)) CMReturnObjectPath(rslt, op);
  CMReturnDone(rslt);
  return status(CMPI_RC_OK);
}

static CMPIStatus JobEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                   const CMPIObjectPath* ref, const char**) {
  const char* ns = namespace_of(ref);
  std::lock_guard<std::mutex> lk(g_mutex);
  for (Job& j : g_jobs) {
    refresh(j);
    if (CMPIInstance* ci = instance_of(ns, j)) CMReturnInstance(rslt, ci);
  }
  CMReturnDone(rslt);
  return status(CMPI_RC_OK);
}

static CMPIStatus JobGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                 const CMPIObjectPath* ref, const char**) {
  std::string id = key_of(ref);
  std::lock_guard<std::mutex> lk(g_mutex);
  Job* j = find(id);
  if (!j) return status(CMPI_RC_ERR_NOT_FOUND, "No such job");
  refresh(*j);
  if (CMPIInstance* ci = instance_of(namespace_of(ref), *j)) CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return status(CMPI_RC_OK);
}

static CMPIStatus JobDeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                    const CMPIObjectPath* ref) {
  std::string id = key_of(ref);
  std::lock_guard<std::mutex> lk(g_mutex);
  Job* j = find(id);
  if (!j) return status(CMPI_RC_ERR_NOT_FOUND, "No such job");
  refresh(*j);
  if (j->state != kJobCompleted && j->state != kJobException)
    return status(CMPI_RC_ERR_FAILED, "The job has not finished");
  j->cleanup(j->id.c_str());
  g_jobs.erase(g_jobs.begin() + (j - g_jobs.data()));
  return status(CMPI_RC_OK);
}

static CMPIStatus JobCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                    const CMPIObjectPath*, const CMPIInstance*) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIStatus JobModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                    const CMPIObjectPath*, const CMPIInstance*, const char**) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIStatus JobExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                               const CMPIObjectPath*, const char*, const char*) {
  return status(CMPI_RC_ERR_NOT_SUPPORTED);
}

static CMPIInstanceMIFT job_ft = {
    200,
    200,
    "instanceLabConcreteJob",
    JobCleanup,
    JobEnumInstanceNames,
    JobEnumInstances,
    JobGetInstance,
    JobCreateInstance,
    JobModifyInstance,
    JobDeleteInstance,
    JobExecQuery,
};
static CMPIInstanceMI job_mi = {nullptr, &job_ft};

__attribute__((visibility("default"))) CMPIInstanceMI* LabConcreteJob_Create_InstanceMI(
    const CMPIBroker* broker, const CMPIContext*, CMPIStatus*) {
  g_broker = broker;
  return &job_mi;
}

}  // extern "C"
