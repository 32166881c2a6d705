// The provider's entry points driven in-process through a test broker: the broker
// instance, unload answers, every answer of the method table, the busy state, the package
// table rules and the clean-up. Runs in the sandbox (fixed paths under /tmp, /usr/lib/cim,
// /var/tmp).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bounded_copy.h"
#include "drav_pkg_installer_broker.h"
#include "drav_run.h"
#include "drav_status.h"
#include "test_broker.h"

namespace fs = std::filesystem;
using testbroker::Answer;
using testbroker::In;

namespace {

constexpr const char kClass[] = "KOLTA_VMpkgInstallationService";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put_job_library(const char* from) {
  fs::create_directories("/usr/lib/cim");
  fs::remove("/usr/lib/cim/libconcretejob.so");
  if (from) fs::copy_file(from, "/usr/lib/cim/libconcretejob.so");
}

std::string lab_lib(const char* name) { return std::string(ORV_BINARY_DIR) + "/lab/lib/" + name; }

void wait_idle() {
  for (int i = 0; i < 500 && __atomic_load_n(&Dravchild_thread_num, __ATOMIC_SEQ_CST) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Dravchild_thread_num, 0);
}

In uris(const std::string& list) {
  In in;
  in.uri = list;
  return in;
}

// Holds the worker at its first up-call to the broker (the transfer service's: the
// request's first descriptor must be one fetched by TFTP) until the test lets it go; the
// held call then answers as the broker does without a provider for the class.
struct HeldWorker {
  HeldWorker() {
    testbroker::set_invoke_hook([this](const CMPIContext*, const CMPIObjectPath*, const char*,
                                       const CMPIArgs*, CMPIArgs*, CMPIStatus* rc) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [this] { return released; });
      *rc = testbroker::status_message(CMPI_RC_ERR_NOT_FOUND, "No provider for this class");
      CMPIData none{};
      none.type = CMPI_null;
      none.state = CMPI_nullValue;
      return none;
    });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      if (released) return;
      released = true;
    }
    cv.notify_all();
    wait_idle();
    testbroker::set_invoke_hook(nullptr);
  }
  ~HeldWorker() { release(); }
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drav::g_worker_start_wait_ms = 50;
    put_job_library(lab_lib("libconcretejob.so").c_str());
    fs::create_directories("/tmp/sfcb");
  }
  void TearDown() override { wait_idle(); }
};

TEST_F(DispatchTest, BrokerInstanceAndItsName) {
  struct utsname u;
  uname(&u);
  std::string host = std::string(u.nodename).substr(0, 63);
  using KV = std::vector<std::pair<std::string, std::string>>;
  KV inst = {{"SystemCreationClassName", "CIM_ComputerSystem"},
             {"SystemName", host},
             {"CreationClassName", "NUV_PackageInstallationBroker"},
             {"Name", "NUV:PackageInstallationBroker"}};
  KV key = inst;
  key[3].second = "NUV:NUV_PackageInstallationBroker";

  Answer names = testbroker::enum_names();
  EXPECT_EQ(names.rc, CMPI_RC_OK);
  EXPECT_TRUE(names.done);
  ASSERT_EQ(names.items.size(), 1u);
  EXPECT_EQ(names.items[0], key);

  for (const Answer& a :
       {testbroker::enum_instances(), testbroker::get_instance("another-system")}) {
    EXPECT_EQ(a.rc, CMPI_RC_OK);
    EXPECT_TRUE(a.done);
    ASSERT_EQ(a.items.size(), 1u);
    EXPECT_EQ(a.items[0], inst);
  }
}

// A host name of 64 characters is cut to 63 (needs a UTS namespace of our own).
TEST_F(DispatchTest, LongHostNameIsCut) {
  std::atomic<bool> ok{false};
  std::string seen;
  std::thread t([&] {
    if (unshare(CLONE_NEWUTS) != 0) return;
    std::string name(64, 'h');
    if (sethostname(name.data(), name.size()) != 0) return;
    ok = true;
    char buf[64] = {};
    get_sys_name(buf, sizeof buf);
    seen = buf;
  });
  t.join();
  if (!ok) GTEST_SKIP() << "no UTS namespace here";
  EXPECT_EQ(seen, std::string(63, 'h'));
}

TEST_F(DispatchTest, UnsupportedOperationsAndUnloadAnswers) {
  CMPIInstanceMI* imi = NUV_VMWarePackageInstallationProvider_Create_InstanceMI(
      testbroker::broker(), nullptr, nullptr);
  CMPIMethodMI* mmi =
      NUV_VMWarePackageInstallationProvider_Create_MethodMI(testbroker::broker(), nullptr, nullptr);
  EXPECT_EQ(imi->ft->ftVersion, 200);
  EXPECT_STREQ(imi->ft->miName, "instanceNUV_VMWarePackageInstallationProvider");
  EXPECT_STREQ(mmi->ft->miName, "methodNUV_VMWarePackageInstallationProvider");
  EXPECT_EQ(imi->ft->createInstance(imi, nullptr, nullptr, nullptr, nullptr).rc,
            CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(imi->ft->modifyInstance(imi, nullptr, nullptr, nullptr, nullptr, nullptr).rc,
            CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(imi->ft->deleteInstance(imi, nullptr, nullptr, nullptr).rc, CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(imi->ft->execQuery(imi, nullptr, nullptr, nullptr, "q", "l").rc,
            CMPI_RC_ERR_NOT_SUPPORTED);
  EXPECT_EQ(imi->ft->cleanup(imi, nullptr, 0).rc, CMPI_RC_NEVER_UNLOAD);

  // Before any final status, after one, and while a worker still runs.
  set_totalstatus(0);
  EXPECT_EQ(mmi->ft->cleanup(mmi, nullptr, 1).rc, CMPI_RC_NEVER_UNLOAD);
  set_totalstatus(1);
  EXPECT_EQ(mmi->ft->cleanup(mmi, nullptr, 1).rc, CMPI_RC_OK);
  {
    HeldWorker held;
    Answer a = testbroker::invoke(kClass, "InstallFromURI", uris("tftp://h/a/one.xml"));
    ASSERT_EQ(a.ret, 4096u);
    EXPECT_EQ(drav::run().totalstatus.load(), 0);  // the run has not ended
    EXPECT_EQ(mmi->ft->cleanup(mmi, nullptr, 1).rc, CMPI_RC_NEVER_UNLOAD);
    held.release();
  }
  EXPECT_EQ(mmi->ft->cleanup(mmi, nullptr, 1).rc, CMPI_RC_OK);
}

TEST_F(DispatchTest, RefusalsAnswerWithTheirStatusAndReturnValue) {
  In none;
  none.present = false;
  In no_uri;
  no_uri.has_uri = false;
  In bad_uri;
  bad_uri.uri_not_string = true;
  struct {
    const char* cls;
    const char* method;
    In in;
    CMPIrc rc;
    const char* msg;
    int ret;  // -1: not checked
  } cases[] = {
      {"CIM_Other", "InstallFromURI", uris("file:///a.xml"), CMPI_RC_ERR_METHOD_NOT_FOUND,
       "InValid Method Name", -1},
      {kClass, "Uninstall", uris("file:///a.xml"), CMPI_RC_ERR_METHOD_NOT_FOUND,
       "InValid Method Name", -1},
      {kClass, "InstallFromURI", none, CMPI_RC_ERR_METHOD_NOT_FOUND, "IN Parameter is NULL", -1},
      {kClass, "InstallFromURI", no_uri, CMPI_RC_ERR_FAILED, "Invalid parameter URI.", 3},
      {kClass, "InstallFromURI", bad_uri, CMPI_RC_ERR_FAILED, "Invalid parameter URI.", 3},
  };
  for (const auto& c : cases) {
    Answer a = testbroker::invoke(c.cls, c.method, c.in);
    EXPECT_EQ(a.rc, c.rc) << c.cls << "." << c.method << " " << c.msg;
    EXPECT_EQ(a.msg, c.msg);
    EXPECT_TRUE(a.done);
    if (c.ret >= 0) {
      EXPECT_EQ(a.ret, static_cast<CMPIUint32>(c.ret)) << c.msg;
    }
    EXPECT_EQ(Dravchild_thread_num, 0) << c.msg;
  }
}

// A list the package table cannot hold whole is refused whole: nothing is cut or dropped,
// and the table of the previous request stays.
TEST_F(DispatchTest, UriListThatDoesNotFitIsRefused) {
  auto list = [](int count, std::size_t length) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      std::string uri = "file:///u/p" + std::to_string(i) + "_";
      uri += std::string(length - uri.size() - 4, 'x') + ".xml";
      out += uri + "|";
    }
    return out;
  };
  struct {
    std::string list;
    bool accepted;
  } cases[] = {
      {list(21, 30), false},                // one URI too many
      {list(20, 30) + "|||", true},         // empty pieces are no URIs
      {list(1, 200), false},                // one character too long
      {list(3, 30) + list(1, 200), false},  // the long one comes last
      {list(20, 199), true},
      {"", false},  // no URI at all
      {"|||", false},
      {"|", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.substr(0, 60));
    initPkgInstall("file:///before/kept.xml");
    Answer a = testbroker::invoke(kClass, "InstallFromURI", uris(c.list));
    if (!c.accepted) {
      EXPECT_EQ(a.rc, CMPI_RC_ERR_FAILED);
      EXPECT_EQ(a.msg, "Invalid parameter URI.");
      EXPECT_EQ(a.ret, 3u);
      EXPECT_EQ(drav::run().pkgnum, 1);
      EXPECT_STREQ(drav::run().pkgInstance[0].PkgXMLURI, "file:///before/kept.xml");
      EXPECT_EQ(Dravchild_thread_num, 0);
      continue;
    }
    EXPECT_EQ(a.ret, 4096u);
    wait_idle();
    EXPECT_EQ(drav::run().pkgnum, 20);
    std::string last = c.list.substr(c.list.find("file:///u/p19_"));
    EXPECT_EQ(drav::run().pkgInstance[19].PkgXMLURI, last.substr(0, last.find('|')));
  }
}

// A job library, once loaded, stays loaded for the process: each case runs in a fresh one.
void refused_with(const char* lib) {
  drav::g_worker_start_wait_ms = 0;
  put_job_library(lib);
  orv::copy_field(instanceID, "DRAV-41");
  Answer a = testbroker::invoke(kClass, "InstallFromURI", uris("file:///x/p.xml"));
  bool ok = a.rc == CMPI_RC_ERR_FAILED && a.msg == "Fail to create job instance" && a.ret == 1 &&
            Dravchild_thread_num == 0 &&
            std::string(instanceID) == "DRAV-41" &&  // the last job stays the current one
            std::string(drav::run().pkgInstance[0].PkgXMLURI) ==
                "file:///x/p.xml";  // the table was rebuilt
  if (!ok)
    std::fprintf(stderr, "rc %d msg '%s' ret %u id %s\n", a.rc, a.msg.c_str(), a.ret, instanceID);
  std::exit(ok ? 0 : 1);
}

TEST(JobLibrary, MissingWithoutEntryOrRefusing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string refuse = std::string(ORV_BINARY_DIR) + "/tests/provider/core/librefusingjob.so";
  const std::string no_entry = lab_lib("liborvpassthru.so");
  std::remove("/tmp/refusingjob.desc");
  EXPECT_EXIT(refused_with(nullptr), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(refused_with(no_entry.c_str()), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(refused_with(refuse.c_str()), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp("/tmp/refusingjob.desc"),
            "40|DRAV|/usr/lib/cim/libdravinstaller.so|getDRAVStatus|DRAVStatusCleanup");
}

TEST_F(DispatchTest, AcceptedRequestStartsAJob) {
  std::remove("/tmp/dravstatDRAV-1.txt");
  HeldWorker held;  // the run waits at its first fetch until the initial state is seen
  auto t0 = std::chrono::steady_clock::now();
  Answer a =
      testbroker::invoke(kClass, "installfromuri", uris("tftp://h/pk/p1.xml|tftp://h/pk/p2.xml"));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(a.rc, CMPI_RC_OK) << a.msg;
  EXPECT_EQ(a.ret, 4096u);
  EXPECT_TRUE(a.done);
  EXPECT_GE(took, std::chrono::milliseconds(drav::g_worker_start_wait_ms));
  ASSERT_FALSE(a.job_id.empty());
  EXPECT_EQ(a.job_id, instanceID);
  EXPECT_EQ(a.job_id.rfind("DRAV-", 0), 0u);

  std::string file = "/tmp/dravstat" + a.job_id + ".txt";
  // Nothing has run yet: a client that polls at once sees the job running.
  EXPECT_EQ(slurp(file),
            "0|p1: 0: Package Initialization finished successfully|"
            "p2: 0: Package Initialization finished successfully|");
  int state = 0;
  char text[1024];
  getDRAVStatus(a.job_id.c_str(), &state, text, sizeof text);
  EXPECT_EQ(state, 4);

  // Neither descriptor can be fetched: the run ends with both packages failed.
  held.release();
  EXPECT_EQ(slurp(file),
            "1|p1: 16: Package download error message: No provider for this class|"
            "p2: 16: Package download error message: No provider for this class|");
  getDRAVStatus(a.job_id.c_str(), &state, text, sizeof text);
  EXPECT_EQ(state, 10);
}

std::string prop(const Answer& a, const std::string& name) {
  if (a.items.empty()) return "<no instance>";
  for (const auto& kv : a.items[0])
    if (kv.first == name) return kv.second;
  return "<no " + name + ">";
}

// The job library publishes the job with the state read through getDRAVStatus and, once
// the job has finished, removes its status file through DRAVStatusCleanup on deletion.
TEST_F(DispatchTest, JobLibraryPublishesAndCleansUpJobs) {
  HeldWorker held;  // the job is seen in its initial state
  Answer a = testbroker::invoke(kClass, "InstallFromURI", uris("tftp://h/j/p1.xml"));
  ASSERT_EQ(a.ret, 4096u);
  void* lib = dlopen("/usr/lib/cim/libconcretejob.so", RTLD_LAZY);
  ASSERT_NE(lib, nullptr);
  auto create =
      reinterpret_cast<CMPIInstanceMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*)>(
          dlsym(lib, "LabConcreteJob_Create_InstanceMI"));
  ASSERT_NE(create, nullptr);
  CMPIInstanceMI* jobs = create(testbroker::broker(), nullptr, nullptr);
  const std::string file = "/tmp/dravstat" + a.job_id + ".txt";

  Answer got = testbroker::job_get(jobs, a.job_id.c_str());
  EXPECT_EQ(prop(got, "JobState"), "4");
  EXPECT_EQ(prop(got, "Name"), "DRAV");
  EXPECT_EQ(prop(got, "JobStatus"), "0|p1: 0: Package Initialization finished successfully|");
  std::ofstream(file) << "0|p1: 62: Firmware Package installation is running.|";
  EXPECT_EQ(prop(testbroker::job_get(jobs, a.job_id.c_str()), "JobState"), "4");
  Answer refused = testbroker::job_delete(jobs, a.job_id.c_str());
  EXPECT_EQ(refused.rc, CMPI_RC_ERR_FAILED);
  EXPECT_TRUE(fs::exists(file));
  held.release();

  std::ofstream(file) << "1|p1: 11: Package download failed.|";
  Answer listed = testbroker::job_enum(jobs);
  bool seen = false;
  for (const auto& item : listed.items)
    for (const auto& kv : item)
      if (kv.first == "InstanceID" && kv.second == a.job_id) seen = true;
  EXPECT_TRUE(seen);
  EXPECT_EQ(testbroker::job_delete(jobs, a.job_id.c_str()).rc, CMPI_RC_OK);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(testbroker::job_get(jobs, a.job_id.c_str()).rc, CMPI_RC_ERR_NOT_FOUND);
  dlclose(lib);
}

// The run leaves its marker and removes the extraction directory; a controller update
// not claimed by a client clears the marker and the transfer store as well.
TEST_F(DispatchTest, RunCleansUpAfterItself) {
  fs::create_directories(std::string(drav::kUnzipPath) + "image");
  std::ofstream(std::string(drav::kUnzipPath) + "image/payload.xml") << "x";
  fs::remove(drav::kLockFile);
  ASSERT_EQ(testbroker::invoke(kClass, "InstallFromURI", uris("file:///r/p.xml")).ret, 4096u);
  wait_idle();
  EXPECT_FALSE(fs::exists(drav::kUnzipPath));
  EXPECT_TRUE(fs::exists(drav::kLockFile));

  fs::create_directories(std::string(drav::kFileStore) + "/left");
  is_ORV_updated = 1;
  invoke_client = 0;
  ASSERT_EQ(testbroker::invoke(kClass, "InstallFromURI", uris("file:///r/p.xml")).ret, 4096u);
  wait_idle();
  is_ORV_updated = 0;
  EXPECT_FALSE(fs::exists(drav::kLockFile));
  EXPECT_FALSE(fs::exists(drav::kFileStore));
}

TEST_F(DispatchTest, InitialReportsLeaveThePreviousJobsFileAlone) {
  Answer first = testbroker::invoke(kClass, "InstallFromURI", uris("file:///a/old.xml"));
  ASSERT_EQ(first.ret, 4096u);
  wait_idle();
  std::string old_file = "/tmp/dravstat" + first.job_id + ".txt";
  std::string before = slurp(old_file);
  HeldWorker held;
  Answer second = testbroker::invoke(kClass, "InstallFromURI", uris("tftp://h/a/new.xml"));
  ASSERT_EQ(second.ret, 4096u);
  EXPECT_NE(second.job_id, first.job_id);
  EXPECT_EQ(slurp(old_file), before);
  EXPECT_EQ(slurp("/tmp/dravstat" + second.job_id + ".txt"),
            "0|new: 0: Package Initialization finished successfully|");
  held.release();
  EXPECT_EQ(slurp(old_file), before);
}

TEST_F(DispatchTest, OneRequestAtATime) {
  HeldWorker held;
  Answer accepted_first =
      testbroker::invoke(kClass, "InstallFromURI", uris("tftp://h/held/first.xml"));
  ASSERT_EQ(accepted_first.ret, 4096u);
  ASSERT_EQ(Dravchild_thread_num, 1);

  std::atomic<int> accepted{0}, busy{0}, other{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 50; ++i)
    callers.emplace_back([&, i] {
      Answer a = testbroker::invoke(kClass, "InstallFromURI",
                                    uris("file:///c/p" + std::to_string(i) + ".xml"));
      if (a.ret == 4096u)
        ++accepted;
      else if (a.rc == CMPI_RC_ERR_FAILED && a.msg == "An installation process is running" &&
               a.ret == 1)
        ++busy;
      else
        ++other;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(accepted.load(), 0);
  EXPECT_EQ(busy.load(), 50);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(drav::run().pkgnum, 1);
  EXPECT_STREQ(drav::run().pkgInstance[0].PkgXMLURI, "tftp://h/held/first.xml");

  // Clean-up would pull the marker and the store from under the running worker.
  Answer reset = testbroker::invoke(kClass, "ResetCimmon", In{});
  EXPECT_EQ(reset.rc, CMPI_RC_ERR_FAILED);
  EXPECT_EQ(reset.msg, "An installation process is running");

  held.release();
  Answer next = testbroker::invoke(kClass, "InstallFromURI", uris("file:///c/next.xml"));
  EXPECT_EQ(next.ret, 4096u);
}

TEST_F(DispatchTest, ConcurrentRequestsAdmitExactlyOne) {
  HeldWorker held;
  std::atomic<int> accepted{0}, busy{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 50; ++i)
    callers.emplace_back([&, i] {
      Answer a = testbroker::invoke(kClass, "InstallFromURI",
                                    uris("tftp://h/r/p" + std::to_string(i) + ".xml"));
      if (a.ret == 4096u) ++accepted;
      if (a.msg == "An installation process is running") ++busy;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(busy.load(), 49);
}

TEST_F(DispatchTest, ModeAndBackupAreChosenPerRequest) {
  In sync = uris("file:///s/a.xml");
  sync.has_options = true;
  sync.options = {1, 32768};
  sync.has_update_args = true;
  sync.update_args = "--force --backup";
  Answer s = testbroker::invoke(kClass, "InstallFromURI", sync);
  EXPECT_EQ(s.rc, CMPI_RC_OK);
  // Its one descriptor is missing: nothing is installed.
  EXPECT_TRUE(s.has_return);
  EXPECT_EQ(s.ret, 1u);
  EXPECT_TRUE(s.job_id.empty());
  EXPECT_EQ(is_sync_install, 1);
  EXPECT_EQ(g_is_backup_update, 1);
  EXPECT_EQ(Dravchild_thread_num, 0);

  // The next request without options is asynchronous again, without backup.
  Answer a = testbroker::invoke(kClass, "InstallFromURI", uris("file:///s/b.xml"));
  EXPECT_EQ(a.ret, 4096u);
  EXPECT_EQ(is_sync_install, 0);
  EXPECT_EQ(is_async_install, 1);
  EXPECT_EQ(g_is_backup_update, 0);
  wait_idle();

  In async = uris("file:///s/c.xml");
  async.has_options = true;
  async.options = {32769};
  async.has_update_args = true;
  async.update_args = "--nobackup";
  Answer b = testbroker::invoke(kClass, "InstallFromURI", async);
  EXPECT_EQ(b.ret, 4096u);
  EXPECT_EQ(g_is_backup_update, 0);
}

// A synchronous request (here with both options) has no job: what its run reports stays
// out of the previous job's status file.
TEST_F(DispatchTest, SynchronousRunLeavesThePreviousJobsFileAlone) {
  Answer first = testbroker::invoke(kClass, "InstallFromURI", uris("file:///a/old.xml"));
  ASSERT_EQ(first.ret, 4096u);
  wait_idle();
  const std::string old_file = "/tmp/dravstat" + first.job_id + ".txt";
  const std::string before = slurp(old_file);
  auto runs = [] {
    std::string log = slurp(drav::kDebugLogFile);
    std::size_t n = 0;
    for (std::size_t p = log.find("Enter syncInstallAllPkgs."); p != std::string::npos;
         p = log.find("Enter syncInstallAllPkgs.", p + 1))
      ++n;
    return n;
  };
  const std::size_t runs_before = runs();

  HeldWorker held;  // holds the run on the calling thread
  In both = uris("tftp://h/s/sync.xml");
  both.has_options = true;
  both.options = {32768, 32769};
  Answer s;
  std::thread caller([&] { s = testbroker::invoke(kClass, "InstallFromURI", both); });
  for (int i = 0; i < 500 && runs() == runs_before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(runs(), runs_before + 1);
  update_Pkg_Install_status(0, 50, "Package installation successfully.");
  EXPECT_STREQ(drav::run().pkgInstance[0].InstallStatus,
               "sync: 50: Package installation successfully.");
  EXPECT_EQ(slurp(old_file), before);
  held.release();
  caller.join();
  EXPECT_EQ(s.rc, CMPI_RC_OK);
  EXPECT_EQ(s.ret, 1u);
  EXPECT_EQ(slurp(old_file), before);
}

TEST(InitPkgInstall, BuildsOneRecordPerUri) {
  initPkgInstall("file:///a/p1.xml|file:///a/p2.xml");
  EXPECT_EQ(drav::run().pkgnum, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(drav::run().pkgInstance[i].TFTPPayloadPkgURIs, "file:///a/");
    EXPECT_EQ(drav::run().pkgInstance[i].OrderFlag, 450);
    EXPECT_STREQ(drav::run().pkgInstance[i].supersedes, "No supersedes");
    EXPECT_EQ(drav::run().pkgInstance[i].PreReqCount, 0);
  }
  EXPECT_STREQ(drav::run().pkgInstance[1].PkgXMLURI, "file:///a/p2.xml");
  EXPECT_STREQ(drav::run().pkgInstance[1].InstallStatus,
               "p2: 0: Package Initialization finished successfully");
  // Only the end of a run closes the request.
  EXPECT_EQ(drav::run().totalstatus.load(), 0);

  std::string many;
  for (int i = 0; i < 25; ++i) many += "tftp://10.1.1.1/d/p" + std::to_string(i) + ".xml|";
  initPkgInstall(many.c_str());
  EXPECT_EQ(drav::run().pkgnum, 20);
  EXPECT_STREQ(drav::run().pkgInstance[19].PkgXMLURI, "tftp://10.1.1.1/d/p19.xml");

  initPkgInstall("nodir.xml");
  EXPECT_EQ(drav::run().pkgnum, 1);
  EXPECT_STREQ(drav::run().pkgInstance[0].TFTPPayloadPkgURIs, "");
}

TEST(InitPkgInstall, FirstUriChoosesTheSchemeForAll) {
  struct {
    const char* list;
    int location;
  } cases[] = {
      {"tftp://h/a.xml|file:///b.xml", 2},
      {"file:///a.xml|tftp://h/b.xml", 1},
      {"sftp://h/a.xml", 4},
      {"ftp://h/a.xml", 3},
      {"http://h/a.xml", 5},
      {"/local/a.xml", 5},
  };
  for (const auto& c : cases) {
    initPkgInstall(c.list);
    EXPECT_EQ(filelocation, c.location) << c.list;
  }
}

class RemoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    umount2(mounted_.c_str(), MNT_DETACH);
    fs::remove_all(root_);
  }
  void touch(const std::string& p) { std::ofstream(p) << "x"; }
  const std::string root_ = "/var/tmp/rmtest";
  std::string mounted_;
};

TEST_F(RemoveTest, RemovesTreesFilesAndLinksOnly) {
  fs::create_directories(root_ + "/t/a/b");
  touch(root_ + "/t/a/b/f");
  touch(root_ + "/t/g");
  fs::create_directories(root_ + "/kept");
  touch(root_ + "/kept/k");
  fs::create_directory_symlink(root_ + "/kept", root_ + "/t/link");
  EXPECT_EQ(util_remove_file((root_ + "/t").c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ + "/t"));
  EXPECT_TRUE(fs::exists(root_ + "/kept/k"));
  // Named with a trailing "/" (as the extraction directory is), a link is still a link.
  fs::create_directory_symlink(root_ + "/kept", root_ + "/link");
  EXPECT_EQ(util_remove_file((root_ + "/link/").c_str()), 0);
  EXPECT_FALSE(fs::is_symlink(root_ + "/link"));
  EXPECT_TRUE(fs::exists(root_ + "/kept/k"));

  touch(root_ + "/file");
  EXPECT_EQ(util_remove_file((root_ + "/file").c_str()), 0);
  fs::create_directory(root_ + "/empty");
  EXPECT_EQ(util_remove_file((root_ + "/empty/").c_str()), 0);
  EXPECT_FALSE(fs::exists(root_ + "/empty"));
  EXPECT_EQ(util_remove_file((root_ + "/missing").c_str()), 1);
}

TEST_F(RemoveTest, LongNamesAreRemovedWhole) {
  std::string dir = root_ + "/" + std::string(200, 'd');
  fs::create_directories(dir);
  touch(dir + "/" + std::string(200, 'f'));
  EXPECT_EQ(util_remove_file(dir.c_str()), 0);
  EXPECT_FALSE(fs::exists(dir));
}

// An unpacked archive may nest directories as deep as a path allows; the walk runs on the
// installation worker, whose stack is the thread default.
TEST_F(RemoveTest, DeepestTreeIsRemovedOnAWorkerStack) {
  std::string dir = root_ + "/t";
  fs::create_directory(dir);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (; dir.size() + 2 <= PATH_MAX - 8; dir += "/d") {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << dir.size();
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
  touch(dir + "/f");
  int answer = 99;
  std::thread([&] { answer = util_remove_file((root_ + "/t").c_str()); }).join();
  EXPECT_EQ(answer, 0);
  EXPECT_FALSE(fs::exists(root_ + "/t"));
}

TEST_F(RemoveTest, AnEntryThatCannotGoKeepsItsDirectory) {
  fs::create_directories(root_ + "/t/sub");
  touch(root_ + "/t/sub/busy");
  touch(root_ + "/src");
  // A mount point cannot be unlinked, not even by root.
  mounted_ = root_ + "/t/sub/busy";
  if (mount((root_ + "/src").c_str(), mounted_.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  EXPECT_EQ(util_remove_file((root_ + "/t").c_str()), -2);
  EXPECT_TRUE(fs::exists(root_ + "/t/sub/busy"));
}

TEST(UtilFullName, JoinsWithOneSlash) {
  struct {
    const char *dir, *name, *out;
  } cases[] = {{"/a/", "/b", "/a/b"},
               {"/a", "b", "/a/b"},
               {"/a", "//b", "/a/b"},
               {"/abc", "defgh", "/abc/de"}};
  for (const auto& c : cases) {
    char buf[8];
    util_full_name(c.dir, c.name, buf, sizeof buf);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST_F(DispatchTest, ResetCimmonRemovesStoreAndMarker) {
  fs::create_directories(std::string(drav::kUnzipPath) + "image");  // an interrupted run's
  std::ofstream(std::string(drav::kUnzipPath) + "image/payload.xml") << "x";
  fs::create_directories(std::string(drav::kFileStore) + "/x");
  std::ofstream(std::string(drav::kFileStore) + "/x/f") << "x";
  std::ofstream(drav::kLockFile) << "";
  Answer a = testbroker::invoke(kClass, "resetcimmon", In{});
  EXPECT_EQ(a.rc, CMPI_RC_OK);
  EXPECT_EQ(a.ret, 0u);
  EXPECT_FALSE(fs::exists(drav::kFileStore));
  EXPECT_FALSE(fs::exists(drav::kLockFile));
  EXPECT_FALSE(fs::exists(drav::kUnzipPath));
  EXPECT_FALSE(reset_cimmon());  // nothing left to remove
}

// Each accepted answer names the job its own request created, also when the next
// request creates its job while this one still waits out its start (its run failed at
// once: the descriptor is not there).
TEST_F(DispatchTest, EachAnswerNamesItsOwnJob) {
  drav::g_worker_start_wait_ms = 300;
  for (int round = 0; round < 3; ++round) {
    Answer a, b;
    std::thread first([&] {
      a = testbroker::invoke(kClass, "InstallFromURI", uris("file:///none/missing.xml"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 100 && Dravchild_thread_num > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    b = testbroker::invoke(kClass, "InstallFromURI", uris("file:///none/second.xml"));
    first.join();
    wait_idle();
    ASSERT_EQ(a.ret, 4096u);
    ASSERT_EQ(b.ret, 4096u);
    EXPECT_NE(a.job_id, b.job_id);
    EXPECT_NE(slurp("/tmp/dravstat" + a.job_id + ".txt").find("|missing: "), std::string::npos);
    EXPECT_NE(slurp("/tmp/dravstat" + b.job_id + ".txt").find("|second: "), std::string::npos);
  }
}

// Under twenty thousand busy answers and twenty runs the debug log stays within its two
// files of about 1 MiB each, and the last run's lines are there whole.
TEST_F(DispatchTest, DebugLogStaysBounded) {
  drav::g_worker_start_wait_ms = 0;
  const std::string log = drav::kDebugLogFile, kept = log + ".1";
  fs::remove(log);
  fs::remove(kept);
  constexpr std::uintmax_t kBound = 1024 * 1024 + 8192;  // the limit and one entry
  {
    HeldWorker held;
    ASSERT_EQ(testbroker::invoke(kClass, "InstallFromURI", uris("tftp://h/held/p.xml")).ret, 4096u);
    for (int i = 0; i < 20000; ++i)
      ASSERT_EQ(testbroker::invoke(kClass, "InstallFromURI", uris("file:///b/p.xml")).ret, 1u);
  }
  EXPECT_TRUE(fs::exists(kept));
  std::string last_job;
  for (int run = 0; run < 20; ++run) {
    Answer a = testbroker::invoke(kClass, "InstallFromURI",
                                  uris("file:///r/a.xml|file:///r/b.xml|file:///r/c.xml"));
    ASSERT_EQ(a.ret, 4096u);
    wait_idle();
    last_job = a.job_id;
    EXPECT_LE(fs::file_size(log), kBound);
    EXPECT_LE(fs::file_size(kept), kBound);
  }
  std::string both = slurp(kept) + slurp(log);
  std::size_t start = both.find("Write current status into file/tmp/dravstat" + last_job +
                                ".txt for async installation.");
  ASSERT_NE(start, std::string::npos);
  std::size_t end = both.find("asyncInstallAllPkgs finish.\n", start);
  EXPECT_NE(end, std::string::npos);
  EXPECT_NE(both.find("Current result:1|a: ", start), std::string::npos);
}

}  // namespace
