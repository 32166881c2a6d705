// The installation run (worker thread) and the removal of what a run leaves behind.
#include "drav_run.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cmpift.h"
#include "cmpimacs.h"
#include "drav_descriptor.h"
#include "drav_order.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "drav_transfer.h"
#include "safefs.h"

extern "C" {
int32_t Dravchild_thread_num;
int32_t invoke_client;
int32_t is_ORV_updated;
}

namespace {

constexpr const char kNativeCloneContext[] = "native_clone_CMPIContext";
using NativeCloneFn = CMPIContext* (*)(const CMPIContext*);

// Only a file the transfer service landed is the service's to remove: a "file://"
// request's descriptors and payloads are the caller's own.
void delete_if_landed(int pkgIdx, const CMPIContext* ctx) {
  const char* landed = drav::landed_file(pkgIdx);
  if (!landed) return;
  std::string uri = landed;
  drav::forget_landed(pkgIdx);
  deleteTransferedFile(uri.c_str(), ctx);
}

// The marker's directory is the broker's: used only when it is a directory of root's that
// nobody else may write, never made or taken over here.
constexpr const char kLockName[] = "drav.safelock";
safefs::Fd open_lock_dir(std::string* why) { return safefs::open_dirs("/tmp", "sfcb", why); }

// The directory that holds the last level of a path: below /tmp and /var/tmp every level
// must be a directory of ours that nobody else may write; elsewhere it is a system
// directory.
safefs::Fd open_parent(const std::string& dir, std::string* why) {
  for (const std::string base : {"/var/tmp", "/tmp"}) {
    if (dir == base) return safefs::open_dir(dir, why);
    if (dir.compare(0, base.size() + 1, base + "/") == 0)
      return safefs::open_dirs(base, dir.substr(base.size() + 1), why);
  }
  return safefs::open_dir(dir, why);
}

}  // namespace

// The start record of a worker: the hand-off and the signal that the worker holds its
// own context, shared by the starter and the worker.
namespace drav {
struct WorkerStart {
  DravHandOff rec;
  std::mutex m;
  std::condition_variable cv;
  bool has_context = false;
};
}  // namespace drav

namespace drav {

bool try_claim_busy() {
  int32_t cur = __atomic_load_n(&Dravchild_thread_num, __ATOMIC_SEQ_CST);
  for (;;) {
    if (cur > 0) return false;
    if (__atomic_compare_exchange_n(&Dravchild_thread_num, &cur, cur + 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST))
      return true;
  }
}

void release_busy() { __atomic_sub_fetch(&Dravchild_thread_num, 1, __ATOMIC_SEQ_CST); }

const CMPIContext* clone_worker_context(const CMPIContext* ctx, bool* attached) {
  *attached = false;
  if (!ctx) return nullptr;
  // The broker's own clone, looked up in the process (the broker executable exports it).
  if (void* sym = dlsym(RTLD_DEFAULT, kNativeCloneContext)) {
    NativeCloneFn clone = reinterpret_cast<NativeCloneFn>(sym);
    return clone(ctx);
  }
  const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
  if (!mb || !mb->bft || !mb->bft->prepareAttachThread) return nullptr;
  CMPIContext* prepared = mb->bft->prepareAttachThread(mb, ctx);
  if (!prepared) return nullptr;
  if (mb->bft->attachThread) mb->bft->attachThread(mb, prepared);
  *attached = true;
  return prepared;
}

void release_worker_context(const CMPIContext* ctx, bool attached) {
  if (!ctx) return;
  CMPIContext* c = const_cast<CMPIContext*>(ctx);
  if (attached) {
    const CMPIBroker* mb = NUV_VMWarePackageInstallationBroker;
    if (mb && mb->bft && mb->bft->detachThread) mb->bft->detachThread(mb, c);
    return;
  }
  if (c->ft && c->ft->release) c->ft->release(c);
}

bool start_worker(const DravHandOff& rec, int min_wait_ms) {
  auto start = std::chrono::steady_clock::now();
  auto* ws = new WorkerStart;
  ws->rec = rec;
  // The worker owns the start record once it runs; the starter keeps a reference for the
  // wait below.
  auto* shared = new std::shared_ptr<WorkerStart>(ws);
  std::shared_ptr<WorkerStart> mine = *shared;

  pthread_t tid;
  if (pthread_create(&tid, nullptr, asyncInstallAllPkgs, shared) != 0) {
    delete shared;
    return false;
  }
  pthread_detach(tid);

  // The call's context must stay valid until the worker holds its own.
  {
    std::unique_lock<std::mutex> lk(mine->m);
    mine->cv.wait(lk, [&] { return mine->has_context; });
  }
  auto until = start + std::chrono::milliseconds(min_wait_ms);
  auto now = std::chrono::steady_clock::now();
  if (now < until) std::this_thread::sleep_for(until - now);
  return true;
}

}  // namespace drav

void* asyncInstallAllPkgs(void* arg) {
  auto* shared = static_cast<std::shared_ptr<drav::WorkerStart>*>(arg);
  std::shared_ptr<drav::WorkerStart> ws = *shared;
  delete shared;

  debug("Enter asyncInstallAllPkgs.\n");
  // The run holds the URIs' logins: no core dump of the broker while it lasts.
  const int was_dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  bool attached = false;
  const CMPIContext* ctx = drav::clone_worker_context(ws->rec.ctx, &attached);
  {
    std::lock_guard<std::mutex> lk(ws->m);
    ws->rec.ctx = nullptr;
    ws->has_context = true;
  }
  ws->cv.notify_all();
  ws.reset();

  // Every broker call of the run needs a context of its own.
  if (ctx) {
    syncInstallAllPkgs(ctx);
  } else {
    debug("asyncInstallAllPkgs: no broker context for the worker.\n");
    drav::report_run_end();
  }

  drav::release_worker_context(ctx, attached);
  if (was_dumpable > 0) ::prctl(PR_SET_DUMPABLE, was_dumpable, 0, 0, 0);
  debug("asyncInstallAllPkgs finish.\n");
  drav::clear_running_job();
  drav::release_busy();
  return nullptr;
}

int syncInstallAllPkgs(const CMPIContext* ctx) {
  debug("Enter syncInstallAllPkgs.\n");
  {
    std::string why;
    safefs::Fd dir = open_lock_dir(&why);
    safefs::Fd lock;
    if (dir) lock = safefs::open_write_at(dir.get(), kLockName, safefs::Write::append, 0644, &why);
    if (!lock) drav::debugf("%s%s\n", dir ? "/tmp/sfcb/" : "", why.c_str());
  }
  drav::transfer_reset();

  // Descriptors: fetch, read, and let the service remove the copy it landed.
  drav::Run& run = drav::run();
  for (int i = 0; i < run.used(); ++i) {
    if (GetFileFromLocalOrTFTP(run.pkgInstance[i].PkgXMLURI, i, ctx) != 0) {
      getPkgAssociation(i);
      delete_if_landed(i, ctx);
    }
  }

  OrderPkgInstallation();

  int result = 1;
  for (int m = 0; m < run.used(); ++m) {
    // The order names used records only.
    int p = run.PkgSeq[m];
    if (p < 0 || p >= run.pkgnum) continue;
    PkgRecord& rec = run.pkgInstance[p];
    if (rec.OrderFlag == drav::kOrderSkip) continue;
    if (rec.OrderFlag == drav::kOrderUnsupported) {
      update_Pkg_Install_status(p, drav::Status::not_supported,
                                "This package is not supported by current DRAV provider.");
      continue;
    }
    // A payload URI cut to fit would name another file: nothing is fetched or installed.
    if (run.payload_uri_too_long[p]) {
      drav::debugf_ts("Package %d: its payload URI does not fit %zu characters; not fetched.\n", p,
                      sizeof rec.TFTPPayloadPkgURIs - 1);
      update_Pkg_Install_status(p, drav::Status::download_failed, "Package download failed.");
      rec.OrderFlag = drav::kOrderSkip;
      continue;
    }
    // The hypervisor's installer fetches its bundle itself.
    bool hypervisor = std::strcmp(rec.category, drav::kEmbeddedHypervisor) == 0;
    if (!hypervisor && GetFileFromLocalOrTFTP(rec.TFTPPayloadPkgURIs, p, ctx) == 0) continue;
    result = DeployUpdate(p, ctx);
    if (!hypervisor) {
      drav::debugf("\nprepare to delete the bin file.%s\n", rec.LocalFilePath);
      delete_if_landed(p, ctx);
    }
  }

  debug("Complete InstallAllPkgs.\n");
  if (invoke_client == 0 && is_ORV_updated == 1) reset_cimmon();
  if (util_remove_file(drav::kUnzipPath) != 0)
    debug("Fail to delete files under DRAV_UNZIP_PATH. \n");
  drav::report_run_end();
  return result;
}

int DeployUpdate(int pkgIdx, const CMPIContext* ctx) {
  debug("Begin to Deploy.\n");
  PkgRecord* rec = drav::package(pkgIdx);
  if (!rec) return -1;
  getPkgProviderName(pkgIdx);
  PkgInstallFunc install = rec->InstallFunc;
  return install ? install(pkgIdx, ctx) : -1;
}

bool reset_cimmon() {
  debug("Delete the files that left after update failed.\n");
  if (util_remove_file(drav::kFileStore) != 0) debug("Fail to delete files under filestore.\n");
  std::string why;
  safefs::Fd dir = open_lock_dir(&why);
  if (dir && unlinkat(dir.get(), kLockName, 0) != 0)
    why = std::string(drav::kLockFile) + ": " + std::strerror(errno);
  if (!dir || !why.empty()) {
    debug("Fail to delete DRAV_LOCK_FILE.\n");
    drav::debugf("%s\n", why.c_str());
    return false;
  }
  drav::debugf("Successfully to delete %s\n", drav::kLockFile);
  return true;
}

void util_full_name(const char* dir, const char* name, char* buf, std::size_t size) {
  if (!buf || size == 0) return;
  std::string full = dir ? dir : "";
  if (full.empty() || full.back() != '/') full += '/';
  const char* n = name ? name : "";
  while (*n == '/') ++n;
  full += n;
  std::size_t len = full.size() < size - 1 ? full.size() : size - 1;
  std::memcpy(buf, full.data(), len);
  buf[len] = '\0';
}

int util_remove_file(const char* path_arg) {
  // Every step goes through the checked directory that holds the last level, so no link
  // (also one named with a trailing "/", as the extraction directory is) is ever followed.
  constexpr const char kMissing[] =
      "In Function util_remove_file::The directory doesn't exist and the error code [1].\n";
  std::string dir, name, why;
  if (!path_arg || !safefs::split_path(path_arg, &dir, &name)) {
    debug(kMissing);
    return 1;
  }
  struct stat st;
  safefs::Fd parent = open_parent(dir, &why);
  if (!parent) {
    if (lstat(path_arg, &st) != 0 && errno == ENOENT) {
      debug(kMissing);
      return 1;
    }
    debug("In Function util_remove_file::opendir error and the error code is [-1].\n");
    drav::debugf("%s\n", why.c_str());
    return -1;
  }
  if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    debug(kMissing);
    return 1;
  }
  bool file_failed = false;
  if (safefs::remove_tree_at(parent.get(), name, &why, &file_failed)) return 0;
  if (file_failed) {
    debug("In Function util_remove_file::unlink failed and the error code is [-1].\n");
    drav::debugf("%s/%s\n", dir.c_str(), why.c_str());
    return -2;
  }
  debug("In Function util_remove_file::rmdir error and the error code is [-1].\n");
  drav::debugf("%s/%s\n", dir.c_str(), why.c_str());
  return -1;
}
