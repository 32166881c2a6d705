// Entry points of the package installation provider and the broker handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cmpidt.h"
#include "cmpift.h"

namespace drav {

// Sets the names, codes, globals and C entry points through which a CIM broker drives package
// installation. The broker obtains a method and an instance interface from the two factory
// functions, and requests then arrive through the callbacks with the context of that one call. An
// asynchronous install outlives its call, so the worker in drav_run.cpp takes a context of its own
// through the shared broker handle before the starter may return. Handle, flags and package table
// are process-wide, which is why a busy counter admits one run at a time.
inline constexpr const char kProviderName[] = "NUV_VMWarePackageInstallationProvider";
inline constexpr const char kClassName[] = "KOLTA_VMpkgInstallationService";
inline constexpr const char kSuperClassName[] = "CIM_SoftwareInstallationService";
inline constexpr const char kNameSpace[] = "drav/cimv2";

inline constexpr const char kMethodInstall[] = "InstallFromURI";
inline constexpr const char kMethodReset[] = "ResetCimmon";

inline constexpr const char kJobLibrary[] = "/usr/lib/cim/libconcretejob.so";
// Only this string and the typedef CreateJobInstanceFn tie the caller to the job library; neither
// compiler nor linker checks that the signature matches.
inline constexpr const char kJobCreateEntry[] = "create_job_instance";
inline constexpr const char kJobName[] = "DRAV";
inline constexpr const char kThisLibrary[] = "/usr/lib/cim/libdravinstaller.so";
// Passed on as text together with kThisLibrary, so renaming the function without changing this
// string still builds and fails only at run time. The same holds for kCleanupFunction.
inline constexpr const char kStatusFunction[] = "getDRAVStatus";
inline constexpr const char kCleanupFunction[] = "DRAVStatusCleanup";

inline constexpr int kInstallSync = 32768;
// The worker is a detached thread that ends up in syncInstallAllPkgs, with a cloned context
// because the caller's is valid only during the call.
inline constexpr int kInstallAsync = 32769;
// Nonzero but not an error: in CIM's convention it says that a job was started and the outcome
// comes later.
inline constexpr unsigned kReturnJobStarted = 4096;

// filelocation: the scheme of a request's first descriptor URI (the transfer follows it).
inline constexpr int kLocationFile = 1;
inline constexpr int kLocationTftp = 2;
inline constexpr int kLocationFtp = 3;
inline constexpr int kLocationSftp = 4;
inline constexpr int kLocationOther = 5;

// Milliseconds InstallFromURI waits after starting its worker (tests shorten it).
extern int g_worker_start_wait_ms;

}  // namespace drav

// What the job library is handed: four NUL-padded text fields.
struct DravJobDescriptor {
  // Four char arrays have no padding, so the record is 1024 bytes with the fields at offsets 0,
  // 256, 512 and 768. Text may take at most 255 characters, leaving one byte for the NUL.
  char jobName[256];
  char libraryPath[256];
  char statusFunction[256];
  char cleanupFunction[256];
};

// create_job_instance(identifier buffer, its size, descriptor) -> 0 on success.
typedef int (*CreateJobInstanceFn)(char* id, int size, DravJobDescriptor* desc);

extern "C" {

// Must be set before a worker starts and stay valid until it ends: without an exported native
// clone function, the worker attaches and detaches through this handle. If it is null then, the
// worker gets no context and ends the run without installing.
extern const CMPIBroker* NUV_VMWarePackageInstallationBroker;
extern const char* _DRAVClassName;
extern const char* _DRAVSuperClassName;
extern const char* _DRAVNameSpace;
extern int32_t g_is_backup_update;
extern int32_t filelocation;

// CMPI brokers find a factory by symbol, the provider name followed by "_Create_MethodMI", so the
// prefix has to equal kProviderName and C linkage has to stay.
CMPIMethodMI* NUV_VMWarePackageInstallationProvider_Create_MethodMI(const CMPIBroker* broker,
                                                                    const CMPIContext* ctx,
                                                                    CMPIStatus* rc);
CMPIInstanceMI* NUV_VMWarePackageInstallationProvider_Create_InstanceMI(const CMPIBroker* broker,
                                                                        const CMPIContext* ctx,
                                                                        CMPIStatus* rc);
void NUV_VMWarePackageInstallationProviderInit(void);

// Nothing joins the detached worker, so the library has to stay loaded until that thread has
// returned.
CMPIStatus NUV_VMWarePackageInstallationProviderCleanup(CMPIInstanceMI* mi, const CMPIContext* ctx,
                                                        CMPIBoolean terminating);
CMPIStatus NUV_VMWarePackageInstallationProviderMethodCleanup(CMPIMethodMI* mi,
                                                              const CMPIContext* ctx,
                                                              CMPIBoolean terminating);
CMPIStatus NUV_VMWarePackageInstallationProviderEnumInstanceNames(CMPIInstanceMI* mi,
                                                                  const CMPIContext* ctx,
                                                                  const CMPIResult* rslt,
                                                                  const CMPIObjectPath* ref);
// By CMPI convention properties is a NULL-terminated list, and a null pointer asks for all
// properties.
CMPIStatus NUV_VMWarePackageInstallationProviderEnumInstances(CMPIInstanceMI* mi,
                                                              const CMPIContext* ctx,
                                                              const CMPIResult* rslt,
                                                              const CMPIObjectPath* ref,
                                                              const char** properties);
CMPIStatus NUV_VMWarePackageInstallationProviderGetInstance(CMPIInstanceMI* mi,
                                                            const CMPIContext* ctx,
                                                            const CMPIResult* rslt,
                                                            const CMPIObjectPath* ref,
                                                            const char** properties);
CMPIStatus NUV_VMWarePackageInstallationProviderCreateInstance(CMPIInstanceMI* mi,
                                                               const CMPIContext* ctx,
                                                               const CMPIResult* rslt,
                                                               const CMPIObjectPath* ref,
                                                               const CMPIInstance* inst);
CMPIStatus NUV_VMWarePackageInstallationProviderModifyInstance(
    CMPIInstanceMI* mi, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
    const CMPIInstance* inst, const char** properties);
CMPIStatus NUV_VMWarePackageInstallationProviderDeleteInstance(CMPIInstanceMI* mi,
                                                               const CMPIContext* ctx,
                                                               const CMPIResult* rslt,
                                                               const CMPIObjectPath* ref);
CMPIStatus NUV_VMWarePackageInstallationProviderExecQuery(CMPIInstanceMI* mi,
                                                          const CMPIContext* ctx,
                                                          const CMPIResult* rslt,
                                                          const CMPIObjectPath* ref,
                                                          const char* query, const char* lang);
// The returned CMPIStatus covers the call itself, while the method's own return value travels
// through rslt. An asynchronous install needs try_claim_busy to succeed before start_worker, since
// the worker releases that claim when it ends; if start_worker returns false no worker ran, and
// the claim is still the caller's to release.
CMPIStatus NUV_VMWarePackageInstallationProviderInvokeMethod(
    CMPIMethodMI* mi, const CMPIContext* ctx, const CMPIResult* rslt, const CMPIObjectPath* ref,
    const char* methodName, const CMPIArgs* in, CMPIArgs* out);

}  // extern "C"

// Builds the package table from the request's URI list ("|" between URIs).
void initPkgInstall(const char* uriList);
// Copies the host's node name into buf: at most size - 1 characters, NUL-terminated.
void get_sys_name(char* buf, std::size_t size);
