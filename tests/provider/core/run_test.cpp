// The installation run end to end inside the process: descriptors and payloads fetched
// from a stand-in transfer service behind the test broker (it copies from a "remote"
// directory into its store, as the real one lands files), test adapters put in place of
// the registry's install entries, and the marker, status and clean-up the run leaves.
// Runs in the sandbox (fixed paths under /tmp and /var/tmp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmpi_native.h"
#include "drav_pkg_installer_broker.h"
#include "drav_run.h"
#include "drav_status.h"
#include "registry.h"
#include "test_broker.h"

namespace fs = std::filesystem;

namespace {

const std::string kRemote = "/var/tmp/remote/";
const std::string kStore = "/var/tmp/filestore/";

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string property(const char* name, const char* type, const std::string& value) {
  return std::string("  <PROPERTY NAME=\"") + name + "\" TYPE=\"" + type + "\">\n    <VALUE>" +
         value + "</VALUE>\n  </PROPERTY>\n";
}

// A package descriptor as the update tools write them (property lines indented).
std::string descriptor(const std::string& id, const std::string& name, const std::string& type,
                       const std::string& category) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<INSTANCE CLASSNAME=\"NUV_Package\">\n" +
         property("Name", "string", name) + property("type", "uint16", type) +
         property("category", "string", category) + property("payload", "string", id + ".bin") +
         property("identificationCode", "string", id) + "</INSTANCE>\n";
}

std::string base(const std::string& uri) { return uri.substr(uri.rfind('/') + 1); }

// Everything the run asked of the service and of the adapters, in order.
struct Events {
  std::mutex m;
  std::vector<std::string> list;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lk(m);
    list.push_back(e);
  }
};
Events* g_events;

// The transfer service: lands kRemote/NAME as kStore/NAME; a return value can be forced
// per file name.
struct Service {
  std::map<std::string, CMPIUint32> ret;

  CMPIData answer(const char* method, const CMPIArgs* in, CMPIArgs* out) {
    CMPIData d{};
    d.type = CMPI_uint32;
    d.state = CMPI_goodValue;
    auto chars = [&](const char* name) -> std::string {
      CMPIData a = CMGetArg(in, name, nullptr);
      return a.type == CMPI_string && a.value.string ? CMGetCharsPtr(a.value.string, nullptr) : "";
    };
    if (std::strcmp(method, "DeleteTransferredFile") == 0) {
      std::string uri = chars("FileURI");
      g_events->add("delete " + uri);
      const std::string prefix = "file://" + kStore;
      d.value.uint32 = uri.rfind(prefix, 0) == 0 && fs::remove(uri.substr(7)) ? 0 : 1;
      return d;
    }
    std::string source = chars("SourceURI");
    std::string name = base(source);
    g_events->add(std::string(method) + " " + source);
    auto forced = ret.find(name);
    d.value.uint32 = forced == ret.end() ? 0 : forced->second;
    if (d.value.uint32 != 0 && d.value.uint32 != 5) return d;
    std::error_code ec;
    fs::create_directories(kStore);
    if (!fs::copy_file(kRemote + name, kStore + name, fs::copy_options::overwrite_existing, ec)) {
      d.value.uint32 = 1;
      return d;
    }
    CMAddArg(out, "DestinationURI", ("file://" + kStore + name).c_str(), CMPI_chars);
    return d;
  }
};

// What an adapter saw when the run handed it its package.
struct Deployed {
  int idx;
  std::string local;
  bool payload_there;
  std::thread::id thread;
};
std::vector<Deployed>* g_deployed;
int g_adapter_result;

int test_adapter(int pkgIdx, const struct _CMPIContext*) {
  std::string local = drav::run().pkgInstance[pkgIdx].LocalFilePath;
  bool there = local.rfind("file://", 0) == 0 && fs::exists(local.substr(7));
  g_deployed->push_back({pkgIdx, local, there, std::this_thread::get_id()});
  g_events->add("install " + std::string(drav::run().pkgInstance[pkgIdx].identificationCode));
  // Adapters unpack their payloads into the extraction directory.
  put(std::string(drav::kUnzipPath) + "image/payload.xml", "<updateConfiguration/>");
  update_Pkg_Install_status(pkgIdx, g_adapter_result == 0 ? 50 : 57,
                            g_adapter_result == 0 ? "Package installation successfully."
                                                  : "Package installation error happened.");
  return g_adapter_result;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NUV_VMWarePackageInstallationProvider_Create_MethodMI(testbroker::broker(), nullptr, nullptr);
    fs::remove_all(kRemote);
    fs::remove_all(kStore);
    fs::remove_all(drav::kUnzipPath);
    fs::create_directories("/tmp/sfcb");
    fs::remove(drav::kLockFile);
    g_events = &events_;
    g_deployed = &deployed_;
    g_adapter_result = 0;
    for (const char* entry : {"installBrocadePkg", "installESWPkg", "installVMPkg"})
      saved_.emplace_back(entry, drav::set_install_entry(entry, test_adapter));
    testbroker::set_invoke_hook([this](const CMPIContext*, const CMPIObjectPath*,
                                       const char* method, const CMPIArgs* in, CMPIArgs* out,
                                       CMPIStatus*) { return service_.answer(method, in, out); });
    is_async_install = 0;
    arena_ = native_arena_begin();
  }
  void TearDown() override {
    native_arena_end(arena_);
    testbroker::set_invoke_hook(nullptr);
    for (auto& s : saved_) drav::set_install_entry(s.first, s.second);
  }

  // Three packages in the remote directory: a (Brocade, 300), b (type 3: unsupported)
  // and c (UEFI, 250), each with its payload.
  void three_packages(const std::string& dir) {
    put(dir + "a.xml", descriptor("a", "Brocade 16G FC HBA", "1", "Fibre"));
    put(dir + "b.xml", descriptor("b", "Brocade 8G FC HBA", "3", "Fibre"));
    put(dir + "c.xml", descriptor("c", "System UEFI", "1", "UEFI"));
    for (const char* p : {"a.bin", "b.bin", "c.bin"}) put(dir + p, std::string(p) + " payload");
  }
  std::string status(int idx) { return drav::run().pkgInstance[idx].InstallStatus; }

  Service service_;
  Events events_;
  std::vector<Deployed> deployed_;
  std::vector<std::pair<const char*, PkgInstallFunc>> saved_;
  void* arena_ = nullptr;
};

TEST_F(RunTest, PhasesInOrderOverTftp) {
  three_packages(kRemote);
  initPkgInstall("tftp://h/pkgs/a.xml|tftp://h/pkgs/b.xml|tftp://h/pkgs/c.xml");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), 0);

  const std::vector<std::string> expected = {
      "TransferViaTFTP tftp://h/pkgs/a.xml",
      "delete file:///var/tmp/filestore/a.xml",
      "TransferViaTFTP tftp://h/pkgs/b.xml",
      "delete file:///var/tmp/filestore/b.xml",
      "TransferViaTFTP tftp://h/pkgs/c.xml",
      "delete file:///var/tmp/filestore/c.xml",
      // UEFI (250) before the other (300); the unsupported one is never fetched.
      "TransferViaTFTP tftp://h/pkgs/c.bin",
      "install c",
      "delete file:///var/tmp/filestore/c.bin",
      "TransferViaTFTP tftp://h/pkgs/a.bin",
      "install a",
      "delete file:///var/tmp/filestore/a.bin",
  };
  EXPECT_EQ(events_.list, expected);
  EXPECT_EQ(status(0), "a: 50: Package installation successfully.");
  EXPECT_EQ(status(1), "b: 80: This package is not supported by current DRAV provider.");
  EXPECT_EQ(status(2), "c: 50: Package installation successfully.");
  ASSERT_EQ(deployed_.size(), 2u);
  for (const Deployed& d : deployed_) EXPECT_TRUE(d.payload_there) << d.local;
  EXPECT_EQ(deployed_[0].local, "file:///var/tmp/filestore/c.bin");

  EXPECT_TRUE(fs::exists(drav::kLockFile));
  EXPECT_FALSE(fs::exists(drav::kUnzipPath));
  EXPECT_TRUE(fs::is_empty(kStore));
}

TEST_F(RunTest, FailedTransfersArePassedOver) {
  three_packages(kRemote);
  put(kRemote + "d.xml", descriptor("d", "Brocade 32G FC HBA", "1", "Fibre"));
  put(kRemote + "d.bin", "d payload");
  service_.ret["a.bin"] = 1;  // payload fetch fails: 11, not installed
  service_.ret["c.bin"] = 5;  // asynchronous: used at once
  service_.ret["b.xml"] = 4;  // no space: 14, left out (never read, so no 80 either)
  initPkgInstall("sftp://h/p/a.xml|sftp://h/p/b.xml|sftp://h/p/c.xml|sftp://h/p/d.xml");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), 0);

  EXPECT_EQ(status(0), "a: 11: Package download failed.");
  EXPECT_EQ(status(1), "b: 14: Not enough space on VMWare ESXi storage.");
  EXPECT_EQ(drav::run().pkgInstance[1].OrderFlag, 1000);
  EXPECT_EQ(status(2), "c: 50: Package installation successfully.");
  EXPECT_EQ(status(3), "d: 50: Package installation successfully.");
  ASSERT_EQ(deployed_.size(), 2u);
  EXPECT_EQ(deployed_[0].idx, 2);
  EXPECT_TRUE(deployed_[0].payload_there);
  EXPECT_EQ(deployed_[1].idx, 3);
  for (const std::string& e : events_.list) {
    EXPECT_NE(e, "delete file:///var/tmp/filestore/a.bin");
    EXPECT_NE(e, "delete file:///var/tmp/filestore/b.xml");
    EXPECT_EQ(e.rfind("TransferViaTFTP", 0), std::string::npos) << e;
  }
  EXPECT_FALSE(fs::exists(kStore + "c.bin"));
}

// The caller's own files are not the transfer service's to remove.
TEST_F(RunTest, FileRequestLeavesTheCallersFiles) {
  const std::string dir = "/var/tmp/updates/";
  fs::remove_all(dir);
  three_packages(dir);
  initPkgInstall(("file://" + dir + "a.xml|file://" + dir + "c.xml").c_str());
  EXPECT_EQ(syncInstallAllPkgs(nullptr), 0);
  ASSERT_EQ(deployed_.size(), 2u);
  EXPECT_EQ(deployed_[0].local, "file:///var/tmp/updates/c.bin");
  EXPECT_TRUE(deployed_[0].payload_there);
  EXPECT_EQ(events_.list, (std::vector<std::string>{"install c", "install a"}));
  for (const char* f : {"a.xml", "c.xml", "a.bin", "c.bin"}) EXPECT_TRUE(fs::exists(dir + f)) << f;
}

TEST_F(RunTest, FtpGoesToTheHypervisorAdapterUnfetched) {
  initPkgInstall("ftp://h/bundles/esxi-update.zip");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), 0);
  EXPECT_EQ(events_.list, (std::vector<std::string>{"install "}));
  ASSERT_EQ(deployed_.size(), 1u);
  EXPECT_EQ(deployed_[0].idx, 0);
  EXPECT_STREQ(drav::run().pkgInstance[0].category, "Embedded Hypervisor");
  EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, 450);
}

// A scheme the transfer does not know fetches nothing, and the run goes on to the
// descriptor, which is not there to read: the package fails as unreadable (12) and no
// adapter is chosen for it.
TEST_F(RunTest, UnknownSchemeEndsAsAnUnreadableDescriptor) {
  initPkgInstall("http://h/p/a.xml");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), -1);
  EXPECT_EQ(status(0), "a: 12: Pakcage XML can't be opened.");
  EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, drav::kOrderNoDescriptor);
  EXPECT_TRUE(events_.list.empty());
  EXPECT_TRUE(deployed_.empty());
}

TEST_F(RunTest, ResultIsTheLastDeployment) {
  put(kRemote + "x.xml", descriptor("x", "Nobody's NIC", "1", "Network"));
  put(kRemote + "x.bin", "x");
  put(kRemote + "a.xml", descriptor("a", "Brocade 16G FC HBA", "1", "Fibre"));
  put(kRemote + "a.bin", "a");
  // No adapter for the last one deployed: -1.
  initPkgInstall("tftp://h/p/x.xml|tftp://h/p/a.xml");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), -1);
  EXPECT_EQ(events_.list.back(), "delete file:///var/tmp/filestore/x.bin");
  // Nothing deployed at all: 1.
  service_.ret["a.xml"] = 1;
  initPkgInstall("tftp://h/p/a.xml");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), 1);
  // The adapter's own failure.
  g_adapter_result = 3;
  service_.ret.clear();
  initPkgInstall("tftp://h/p/a.xml");
  EXPECT_EQ(syncInstallAllPkgs(nullptr), 3);
  EXPECT_EQ(status(0), "a: 57: Package installation error happened.");
}

// A payload URI that does not fit its field is not cut to another file's name: the
// package fails as a payload that cannot be fetched, and no adapter sees it, even with a
// file at the name the cut would give.
TEST_F(RunTest, PayloadUriThatDoesNotFitFailsItsPackage) {
  const std::string dir = "/var/tmp/" + std::string(150, 'd') + "/";
  const std::string payload = std::string(60, 'p') + ".bin";
  put(dir + "a.xml", "<?xml version=\"1.0\"?>\n<INSTANCE CLASSNAME=\"NUV_Package\">\n" +
                         property("Name", "string", "Brocade 16G FC HBA") +
                         property("type", "uint16", "1") + property("category", "string", "Fibre") +
                         property("payload", "string", payload) +
                         property("identificationCode", "string", "a") + "</INSTANCE>\n");
  const std::string uri = "file://" + dir;
  put((uri + payload).substr(7, 199 - 7), "decoy");
  put(dir + payload, "payload");
  initPkgInstall((uri + "a.xml").c_str());
  syncInstallAllPkgs(nullptr);
  EXPECT_EQ(status(0), "a: 11: Package download failed.");
  EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, drav::kOrderSkip);
  EXPECT_TRUE(deployed_.empty());
}

// InstallOptions 32768: the run happens on the calling thread, under the busy count, and
// the method answers with its result.
TEST_F(RunTest, SynchronousRequestAnswersWithTheRun) {
  three_packages(kRemote);
  testbroker::In in;
  in.uri = "tftp://h/pkgs/a.xml|tftp://h/pkgs/b.xml|tftp://h/pkgs/c.xml";
  in.has_options = true;
  in.options = {32768};
  testbroker::Answer a = testbroker::invoke("KOLTA_VMpkgInstallationService", "InstallFromURI", in);
  EXPECT_EQ(a.rc, CMPI_RC_OK);
  ASSERT_TRUE(a.has_return);
  EXPECT_EQ(a.ret, 0u);
  EXPECT_TRUE(a.job_id.empty());
  ASSERT_EQ(deployed_.size(), 2u);
  EXPECT_EQ(deployed_[0].thread, std::this_thread::get_id());
  EXPECT_EQ(status(0), "a: 50: Package installation successfully.");
  EXPECT_EQ(Dravchild_thread_num, 0);

  g_adapter_result = 2;
  a = testbroker::invoke("KOLTA_VMpkgInstallationService", "InstallFromURI", in);
  EXPECT_EQ(a.ret, 1u);
  EXPECT_EQ(Dravchild_thread_num, 0);
}

}  // namespace
