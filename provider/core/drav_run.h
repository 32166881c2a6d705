// The installation run on its worker thread, and the clean-up around it.
#pragma once

#include <cstddef>
#include <cstdint>

struct _CMPIContext;

namespace drav {

inline constexpr const char kLockFile[] = "/tmp/sfcb/drav.safelock";
inline constexpr const char kUnzipPath[] = "/var/tmp/NUV/Kolta/Package/";
inline constexpr const char kFileStore[] = "/var/tmp/filestore";
inline constexpr const char kEmbeddedHypervisor[] = "Embedded Hypervisor";

}  // namespace drav

// What the worker receives: its own copy of the job number and of the call's context.
struct DravHandOff {
  int32_t jobNumber;
  const struct _CMPIContext* ctx;
};

extern "C" {

// Number of running installation workers: the busy state of InstallFromURI.
extern int32_t Dravchild_thread_num;
// Set by co-loaded components only; read after a run.
extern int32_t invoke_client;
extern int32_t is_ORV_updated;

}  // extern "C"

// Thread entry of an asynchronous request; `arg` is the worker's start record (see
// drav::start_worker), which the worker owns. It tells the starter once it holds its own
// context, installs, releases the context and lowers Dravchild_thread_num.
void* asyncInstallAllPkgs(void* arg);
// The run on the caller's context: the result of the last DeployUpdate, or 1 when none
// was made.
int syncInstallAllPkgs(const struct _CMPIContext* ctx);
// Chooses the package's adapter (getPkgProviderName) and runs its install entry: the
// adapter's result, or -1 when the package has none.
int DeployUpdate(int pkgIdx, const struct _CMPIContext* ctx);
// Removes what a failed update left behind: the transfer store and the marker file. True
// when the marker file was removed.
bool reset_cimmon();
// Removes a file or a directory tree: 0 done; 1 the path does not exist; -1 opening or
// removing a directory failed; -2 removing a file failed.
int util_remove_file(const char* path);
void util_full_name(const char* dir, const char* name, char* buf, std::size_t size);

namespace drav {

// Starts a detached worker for the hand-off record with Dravchild_thread_num already
// raised for it. Returns once the worker holds its own context (and no sooner than
// min_wait_ms after the start); false when the thread could not be started.
bool start_worker(const DravHandOff& rec, int min_wait_ms);

// The busy count: claims a slot when none is taken (one atomic step), and gives it back.
bool try_claim_busy();
void release_busy();

// A context the worker thread can use after the method call has returned: the broker's
// own native_clone_CMPIContext when it offers one, else a context prepared for attaching
// a thread. Released with release_worker_context.
const struct _CMPIContext* clone_worker_context(const struct _CMPIContext* ctx, bool* attached);
void release_worker_context(const struct _CMPIContext* ctx, bool attached);

}  // namespace drav
