// The whole-package adapters (Broadcom, LSI, hypervisor bundle, controller firmware)
// against the lab's update services, reached through the lab broker's up-calls as on the
// host: the broker runs in this process with the lab providers loaded from their
// registrations; the controller is orvsim behind the pass-through provider; bundles come
// from real HTTP and FTP servers on the loopback. The waits between polls go through the
// adapters' sleep seam, so each case runs in milliseconds; the seam records them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "esw_update.h"
#include "bounded_copy.h"
#include "broker.h"
#include "cmpi_native.h"
#include "cmpimacs.h"
#include "drav_pkg_installer_broker.h"
#include "drav_run.h"
#include "drav_status.h"
#include "registry.h"
#include "orvsim_process.h"
#include "settings.h"
#include "vendor_call.h"
#include "zip_builder.h"

namespace {

const std::string kLabLib = std::string(ORV_BINARY_DIR) + "/lab/lib";
// Ends in a slash: the tests append relative names to it, and the whole-package services are
// handed this very string as the URI.
constexpr const char kPkg[] = "/var/tmp/NUV/Kolta/Package/";

// A missing file reads as an empty string, so a test that looks for text fails on its own check
// and one that expects no text passes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the whole file. The directory must exist already, and a write that fails is not
// reported.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link left in the working directory still
  // counts as present.
  return lstat(path.c_str(), &st) == 0;
}

// Built on first use and shared by all the tests. It is not deleted, so it stays usable until the
// process ends, whatever the order in which static objects are destroyed.
cimbroker::Broker& lab_broker() {
  static cimbroker::Broker* b = [] {
    auto* broker = new cimbroker::Broker;
    broker->set_provider_dirs({kLabLib});
    broker->set_class_dirs({std::string(ORV_SOURCE_DIR) + "/lab/vendors/classes"});
    broker->set_log(std::fopen("/tmp/cimbroker.log", "a"));
    for (const char* reg : {"facade.reg", "esxi_update.reg", "orvpassthru.reg"})
      broker->load_registration_text(read_file(kLabLib + "/" + reg), reg);
    return broker;
  }();
  return *b;
}

std::vector<int> g_waits;
// Takes the place of the adapters' wait: it returns at once and notes the seconds, so a test can
// check the number and length of waits without spending them.
void fake_sleep(int seconds) { g_waits.push_back(seconds); }

// A server process on the loopback for the test's lifetime.
class Server {
 public:
  // Returns true once the port accepts a connection, so a test does not race the server's
  // start-up. On false the child may still be running; the destructor ends it.
  bool start(std::vector<std::string> argv, int port) {
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      // The pointers lead into argv, which is this call's own copy and stays alive in the child
      // until execv replaces the process.
      for (std::string& a : argv) args.push_back(a.data());
      // execv finds the end of the arguments by this null pointer.
      args.push_back(nullptr);
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // No PATH search is made, so the first argument has to be a full path.
      execv(args[0], args.data());
      // Reached if execv failed. _exit skips the exit handlers and buffered output inherited from
      // the test process, which would otherwise run or appear twice.
      _exit(127);
    }
    // Up to 300 attempts with 20 ms between them, so about six seconds plus the time the probes
    // take.
    for (int i = 0; i < 300; ++i) {
      // bash treats /dev/tcp/host/port as a connection attempt, so the exit status of the command
      // tells whether something listens.
      std::string probe = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " 2>/dev/null";
      if (std::system(("bash -c '" + probe + "' 2>/dev/null").c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  ~Server() {
    // pid_ is -1 before start() and after a failed fork, and kill(-1, ...) would signal each
    // process the test may reach. waitpid then reaps the child, so that the port's owner is really
    // gone.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// One package, adapters against the lab broker, statuses read back from the debug log.
class WholePkg : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sleep function is replaced before an adapter can run; the one it replaces is kept for
    // TearDown.
    previous_sleep_ = drav::set_job_sleep(fake_sleep);
    arena_ = native_arena_begin();
    ctx_ = native_new_CMPIContext(nullptr);
    // A virtual call: the derived fixture's reset() runs here and calls this class's version
    // first.
    reset();
  }
  void TearDown() override {
    native_arena_end(arena_);
    drav::set_job_sleep(previous_sleep_);
    // The file goes before the reload, so the limit a test set with set_limit() is dropped and the
    // next test starts with the defaults.
    unlink(orv::kSettingsFile);
    orv::settings_reload();
  }

  // A fresh package record, log and vendor scenario, for each case of a test.
  virtual void reset() {
    // Set again each time because one test takes the broker away to make an up-call fail.
    NUV_VMWarePackageInstallationBroker = lab_broker().cmpi_broker();
    g_waits.clear();
    std::memset(&drav::run().pkgInstance[0], 0, sizeof drav::run().pkgInstance[0]);
    // The base name becomes the prefix of the statuses ("pkg: "), which the expression in
    // statuses() looks for.
    orv::copy_field(drav::run().pkgInstance[0].PkgXMLURI, "file:///srv/pkgs/pkg.xml");
    // A known starting value, so a test that later finds kOrderSkip knows the failed call set it.
    drav::run().pkgInstance[0].OrderFlag = drav::kOrderInitial;
    drav::run().pkgnum = 1;
    // These globals choose the asynchronous status file and the firmware bank. A test that sets
    // one would otherwise change the tests after it.
    is_async_install = 0;
    g_is_backup_update = 0;
    unlink(drav::kDebugLogFile);
    mkdir("/etc/cim/lab", 0755);
    // An empty scenario makes the lab services take their default course, which is a successful
    // installation.
    write_file("/etc/cim/lab/vendors.conf", "");
    for (const char* f : {"/tmp/brcmfwup.calls", "/tmp/ilfu.calls", "/tmp/esxi_update.calls",
                          "/tmp/orvsim-firmware.log"})
      unlink(f);
  }

  // Every status the package was given, in order, as "code: message".
  static std::vector<std::string> statuses() {
    std::vector<std::string> out;
    // Held in a named variable because the iterators and matches refer to its characters; a
    // temporary would be gone by the time the loop reads them.
    const std::string log = read_file(drav::kDebugLogFile);
    // Captures "50: Package ..." after "] pkg: ", up to the next time stamp or the end. The stamp
    // is matched by lookahead and not consumed, since the next entry needs its "]" to be found.
    // Stamp digits may be padded with spaces.
    static const std::regex entry(R"(\] pkg: (\d+: .*?)(?=\[[ \d]{2}:[ \d]{2}:[ \d]{2}\] |$))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), entry);
         it != std::sregex_iterator(); ++it)
      out.push_back((*it)[1]);
    return out;
  }
  static std::string log() { return read_file(drav::kDebugLogFile); }
  // The log without its "[hh:mm:ss] " prefixes.
  static std::string plain_log() {
    // With the stamps gone, texts written in several steps can be compared as one run of lines.
    return std::regex_replace(log(), std::regex(R"(\[[ \d]{2}:[ \d]{2}:[ \d]{2}\] )"), "");
  }

  static void set_limit(const std::string& seconds) {
    mkdir("/etc/cim/nuv", 0755);
    write_file(orv::kSettingsFile, "vendor_job_max_seconds = " + seconds + "\n");
    // The file is read again at once, so the limit holds for the next install. It is undone in
    // TearDown and not in reset().
    orv::settings_reload();
  }

  const CMPIContext* ctx_ = nullptr;
  void* arena_ = nullptr;
  drav::JobSleepFn previous_sleep_ = nullptr;
};

// --- Broadcom and LSI -------------------------------------------------------------------

class Facade : public WholePkg {
 protected:
  void reset() override {
    WholePkg::reset();
    mkdir("/var/tmp/pkgs", 0755);
    // A small whole archive with a directory entry, a descriptor and one image. It is rewritten
    // for each case because ArchiveThatCannotBeUnpackedIs55 overwrites it.
    ASSERT_TRUE(testzip::write("/var/tmp/pkgs/fw.zip", {{"image/", "", testzip::Entry::kDir},
                                                        {"image/payload.xml", "<payload/>"},
                                                        {"image/fw.bin", "firmware"}}));
    orv::copy_field(drav::run().pkgInstance[0].LocalFilePath, "file:///var/tmp/pkgs/fw.zip");
  }
};

struct FacadeCase {
  // Goes under the vendor's section of the scenario file as it stands; an empty string leaves the
  // section bare and the install succeeds.
  const char* scenario;  // the vendor's answer
  int code;
  const char* message;
  int result;
};

TEST_F(Facade, EveryRowOfTheTable) {
  const FacadeCase cases[] = {
      {"", 50, "Package installation successfully.", 0},
      {"return = 4107", 55, "The path or file does not exist.", 1},
      {"return = 4097", 58, "Unsupported Target Type.", 1},
      {"return = 4096", 57, "Package installation error happened.", 1},
      {"return = 2", 57, "Package installation error happened.", 1},
      {"error = flash part is busy", 57, "Package installation error happened.", 1},
  };
  // The names serve as scenario section, as base name of the call record and as the choice between
  // the two adapters, which must give the same result for each row.
  for (const char* vendor : {"brcmfwup", "ilfu"}) {
    for (const FacadeCase& c : cases) {
      SCOPED_TRACE(std::string(vendor) + " [" + c.scenario + "]");
      reset();
      write_file("/etc/cim/lab/vendors.conf",
                 std::string("[") + vendor + "]\n" + c.scenario + "\n");
      int result =
          std::strcmp(vendor, "ilfu") == 0 ? drav::lsi.install(0, ctx_) : drav::broadcom.install(0, ctx_);
      EXPECT_EQ(result, c.result);
      // The whole list is compared, so an extra status before the final one fails the test too.
      EXPECT_EQ(statuses(), std::vector<std::string>{std::to_string(c.code) + ": " + c.message});
      // The provider was handed the unpacked package itself.
      EXPECT_NE(read_file(std::string("/tmp/") + vendor + ".calls")
                    .find("URI=/var/tmp/NUV/Kolta/Package/ files=yes"),
                std::string::npos);
      // Removed after an install, left in place after a failure.
      EXPECT_EQ(exists(std::string(kPkg) + "image/fw.bin"), c.result != 0);
      if (std::strstr(c.scenario, "error")) {
        EXPECT_NE(log().find("Package installation error message: flash part is busy"),
                  std::string::npos);
      }
      // A failed case leaves its files behind, and they would make the existence check of the next
      // case meaningless.
      util_remove_file(kPkg);
    }
  }
}

TEST_F(Facade, BroadcomAndLsiLogTheirOwnTexts) {
  EXPECT_EQ(drav::broadcom.install(0, ctx_), 0);
  std::string b = plain_log();
  // One unbroken run of lines, so the order of the steps is checked as well. The second path is
  // the first with "file:" cut off, which is why it starts with two slashes.
  EXPECT_NE(b.find("Enter installBroadcomPkg.\nfile:///var/tmp/pkgs/fw.zip\n//var/tmp/pkgs/fw.zip\n"
                   "minizip successfully.\nbefore install the payload.\n"
                   "file:///var/tmp/pkgs/fw.zip\nEnter installBroadcompayload.\n"
                   "Enter installSingleBroadcompayload.\n"
                   "Create BRCMFWUP_SoftwareInstallationService successfully.\n"
                   "To install package...\n/var/tmp/NUV/Kolta/Package/\n"
                   "Invoking InstallFromURI Method and updating flash image. Please wait...\n"
                   "CBInvokeMethod Retcode:0\n\n"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("util_remove_file successfully.\nInstallBroadcomPkg Completed.\n"),
            std::string::npos);
  EXPECT_NE(read_file("/tmp/brcmfwup.calls")
                .find("SCCN=BRCMFWUP Provider SN=Management Controller "
                      "Name=BRCMFWUPSoftwareInstallationService "
                      "CCN=BRCMFWUP_SoftwareInstallationService"),
            std::string::npos);

  // Without it the Broadcom lines would still be in the log when the LSI texts are looked for.
  reset();
  EXPECT_EQ(drav::lsi.install(0, ctx_), 0);
  std::string l = plain_log();
  EXPECT_NE(l.find("--> InstallLSIPkg.\n"), std::string::npos);
  // LSI writes the path on the same line as "To install package...", where Broadcom starts a new
  // one. LSI also has no completion line, as the last check of this test shows.
  EXPECT_NE(l.find("--> installLSIpayload.\n--> installSingleLSIpayload.\n"
                   "Create ILFU_SoftwareInstallationService successfully.\n"
                   "To install package.../var/tmp/NUV/Kolta/Package/\n"),
            std::string::npos)
      << l;
  EXPECT_EQ(l.find("Completed"), std::string::npos);
}

// A package that is not unpacked whole is never handed on: 55, and no call.
TEST_F(Facade, ArchiveThatCannotBeUnpackedIs55) {
  for (const char* vendor : {"brcmfwup", "ilfu"}) {
    SCOPED_TRACE(vendor);
    reset();
    // Replaces the good archive that reset() has just written, so it has to come after it.
    write_file("/var/tmp/pkgs/fw.zip", "PK\x03\x04 truncated");
    int result =
        std::strcmp(vendor, "ilfu") == 0 ? drav::lsi.install(0, ctx_) : drav::broadcom.install(0, ctx_);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(statuses(), std::vector<std::string>{"55: The path or file does not exist."});
    // The vendor has no record file at all, which shows that it was not called even once.
    EXPECT_FALSE(exists(std::string("/tmp/") + vendor + ".calls"));
    EXPECT_NE(plain_log().find("minizip failed: "), std::string::npos);
  }
}

TEST_F(Facade, ServicePathThatCannotBeBuiltIs54) {
  // With no broker the service's object path cannot be made. This happens after unpacking, so the
  // package files are still there afterwards and the test removes them itself. The next reset()
  // puts the broker back.
  NUV_VMWarePackageInstallationBroker = nullptr;
  EXPECT_EQ(drav::broadcom.install(0, ctx_), 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{
                            "54: Error when Create Input Parameter and the installation failed."});
  EXPECT_TRUE(exists(std::string(kPkg) + "image/fw.bin"));
  util_remove_file(kPkg);
}

TEST_F(Facade, CleanUpFailureAfterInstallKeepsStatus50) {
  // A mount point inside the working directory cannot be removed.
  const std::string busy = std::string(kPkg) + "busy";
  ASSERT_EQ(std::system(("mkdir -p " + busy).c_str()), 0);
  // Needs the right to mount. Removing an active mount point fails with "busy", which gives a
  // clean-up error even for a privileged process.
  ASSERT_EQ(mount("tmpfs", busy.c_str(), "tmpfs", 0, ""), 0) << std::strerror(errno);
  // Unpacking and installing still work; only the removal fails. The result turns non-zero, but
  // the status stays 50 because the package is in fact installed.
  EXPECT_NE(drav::broadcom.install(0, ctx_), 0);
  EXPECT_STREQ(drav::run().pkgInstance[0].InstallStatus,
               "pkg: 50: Package installation successfully.");
  EXPECT_NE(log().find("InstallBroadcomPkg Completed.\n"), std::string::npos);
  // The completion line is logged in spite of the failure, the line for a successful removal is
  // not.
  EXPECT_EQ(log().find("util_remove_file successfully."), std::string::npos);

  reset();
  EXPECT_EQ(drav::lsi.install(0, ctx_), 1);
  EXPECT_STREQ(drav::run().pkgInstance[0].InstallStatus,
               "pkg: 50: Package installation successfully.");
  // Unmounted first, or the removal below would fail just as the adapters' did. The checks after
  // the mount are EXPECTs, so one that fails does not skip this step.
  umount(busy.c_str());
  util_remove_file(kPkg);
}

// --- Hypervisor bundle ------------------------------------------------------------------

class Bundle : public WholePkg {
 protected:
  // Both servers offer the same directory, so one metadata.zip serves the HTTP and the FTP tests.
  // They are started once for the suite.
  static void SetUpTestSuite() {
    mkdir("/var/tmp/srv", 0755);
    mkdir("/var/tmp/srv/bundle", 0755);
    ASSERT_TRUE(
        testzip::write("/var/tmp/srv/bundle/metadata.zip", {{"vmware.xml", "<bulletins/>"}}));
    ASSERT_TRUE(http_.start({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1",
                             "--directory", "/var/tmp/srv", "18080"},
                            18080));
    ASSERT_TRUE(ftp_.start({"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "18021",
                            "-d", "/var/tmp/srv"},
                           18021));
  }
  void reset() override {
    WholePkg::reset();
    // A directory ending in a slash; the adapter completes it with "metadata.zip" and writes the
    // result back to this field.
    orv::copy_field(drav::run().pkgInstance[0].TFTPPayloadPkgURIs,
                    "http://127.0.0.1:18080/bundle/");
    orv::copy_field(drav::run().pkgInstance[0].Name, "VMware ESXi 8.0 U2");
  }
  static void scenario(const std::string& esxi) {
    write_file("/etc/cim/lab/vendors.conf", "[esxi]\n" + esxi + "\n");
  }
  // Static so that SetUpTestSuite can start them; they run until the program's static objects are
  // destroyed.
  static inline Server http_, ftp_;
};

TEST_F(Bundle, ScanUpdateRebootAndTheBundleUri) {
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 0);
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{
                "60: Scanning URI for installable packages.",
                "61: Scan of URI Complete and installable packages found. Starting Update.",
                "50: Package installation successfully."}));
  // Three statuses are read with a wait of 10 seconds between each two. The first is read without
  // waiting, which gives the elapsed times 10 and 20 in the log.
  EXPECT_EQ(g_waits, (std::vector<int>{10, 10}));
  const std::string l = log();
  EXPECT_TRUE(std::regex_search(l, std::regex(R"(Update time elapses \[..:..:..\] 10\n)"))) << l;
  EXPECT_TRUE(std::regex_search(l, std::regex(R"(Update time elapses \[..:..:..\] 20\n)")));
  EXPECT_NE(l.find("vm enumerated?\xA1\xEA\n"), std::string::npos);
  EXPECT_NE(l.find("Create VMware_SoftwareInstallationService successfully?\xA1\xEA\n"),
            std::string::npos);
  EXPECT_STREQ(drav::run().pkgInstance[0].TFTPPayloadPkgURIs,
               "http://127.0.0.1:18080/bundle/metadata.zip");
  // The service fetched the bundle it was pointed at, for this host.
  const std::string calls = read_file("/tmp/esxi_update.calls");
  // Checks the URI and the target the service received, not only the record the adapter filled in.
  EXPECT_NE(calls.find("URI=http://127.0.0.1:18080/bundle/metadata.zip "
                       "Target=OMC_UnitaryComputerSystem:OMC_UnitaryComputerSystem:lab-esxi "
                       "fetched="),
            std::string::npos)
      << calls;
  EXPECT_EQ(calls.find("fetched=error"), std::string::npos);
}

TEST_F(Bundle, FinalAndUnknownJobTexts) {
  struct Case {
    // One status for each poll, separated by "|"; the last one is repeated if polling goes on.
    const char* statuses;
    const char* last;
    int result;
  } cases[] = {
      {"obsolete", "59: The Updates are obsolete or already installed.", 0},
      {"scan|obsolete", "59: The Updates are obsolete or already installed.", 0},
      // Near misses of the service's own texts are not understood.
      {"Scanning URI for installable packages.", "57: Package installation error happened.", 1},
      {"scanning URI for installable packages", "57: Package installation error happened.", 1},
      {"Updates at supplied URI are obsolete or already installed.",
       "57: Package installation error happened.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses);
    reset();
    scenario(std::string("statuses = ") + c.statuses);
    EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), c.result);
    // Stops the case here if nothing was logged, since back() on an empty vector is undefined.
    ASSERT_FALSE(statuses().empty());
    EXPECT_EQ(statuses().back(), c.last);
  }
}

TEST_F(Bundle, NoJobOrAnUnfetchableBundleIs57) {
  scenario("job = 0");
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{"57: Package installation error happened."});

  reset();
  // The server has no such directory, so the call succeeds and the job then reports that it could
  // not fetch the bundle. That text is not one the adapter knows, hence 57 and not 56.
  orv::copy_field(drav::run().pkgInstance[0].TFTPPayloadPkgURIs, "http://127.0.0.1:18080/nothing/");
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{"57: Package installation error happened."});
  EXPECT_NE(log().find("jobstatus = Unable to fetch metadata.zip"), std::string::npos);
}

TEST_F(Bundle, FailedCallIs56WithTheBrokersText) {
  scenario("error = the host is in maintenance mode");
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{"56: Package installation error message: the "
                                                 "host is in maintenance mode"});
  // A call that fails sets the skip mark as well as the status. There is no job to poll, so no
  // wait is recorded either.
  EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, drav::kOrderSkip);
  EXPECT_NE(log().find("Complete InstallVMPkg\n"), std::string::npos);
  EXPECT_TRUE(g_waits.empty());
}

TEST_F(Bundle, BrokersTextWithLineBreaksKeepsTheStatusFileOneLine) {
  // The job library reads the first line of the status file: a line break taken over from
  // the broker's text would hide the rest of the line, the later packages' statuses too.
  orv::copy_field(instanceID, "DRAV-31");
  // The status file is written in asynchronous mode, and its name is built from the instanceID set
  // above.
  is_async_install = 1;
  // A second package is needed to show that its status still follows on the same line.
  drav::run().pkgnum = 2;
  orv::copy_field(drav::run().pkgInstance[1].InstallStatus,
                  "pkgB: 0: Package Initialization finished successfully");
  // The scenario file gets a backslash and an "n", not a real line break, which would end the
  // setting at that point. The lab service turns it into the line break that reaches the adapter.
  scenario("error = the host is in\\nmaintenance\\nmode");
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 1);
  is_async_install = 0;
  // Each line break of the message has become a space, and each package's status ends with "|".
  EXPECT_EQ(read_file("/tmp/dravstatDRAV-31.txt"),
            "0|pkg: 56: Package installation error message: the host is in maintenance mode|"
            "pkgB: 0: Package Initialization finished successfully|");
}

TEST_F(Bundle, FtpBundle) {
  orv::copy_field(drav::run().pkgInstance[0].TFTPPayloadPkgURIs, "ftp://127.0.0.1:18021/bundle/");
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 0);
  EXPECT_EQ(statuses().back(), "50: Package installation successfully.");
  const std::string calls = read_file("/tmp/esxi_update.calls");
  EXPECT_NE(calls.find("URI=ftp://127.0.0.1:18021/bundle/metadata.zip"), std::string::npos);
  EXPECT_EQ(calls.find("fetched=error"), std::string::npos) << calls;
}

TEST_F(Bundle, MetadataZipBesideTheDescriptor) {
  // A payload the descriptor names is not the bundle.
  orv::copy_field(drav::run().pkgInstance[0].TFTPPayloadPkgURIs,
                  "http://127.0.0.1:18080/bundle/ESXi-8.0U2-offline-bundle.zip");
  // The last part of the path is replaced: "bundle/ESXi-8.0U2-offline-bundle.zip" becomes
  // "bundle/metadata.zip".
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 0);
  EXPECT_STREQ(drav::run().pkgInstance[0].TFTPPayloadPkgURIs,
               "http://127.0.0.1:18080/bundle/metadata.zip");
}

TEST_F(Bundle, DirectoryTooLongForMetadataZipIsRefused) {
  // 187 characters still take "metadata.zip"; 188 would lose its last character.
  const std::string base = "http://127.0.0.1:18080/bundle/";
  // base has 30 characters, so 156 times "d" and the slash make 187. With the 12 of "metadata.zip"
  // that is 199, and the terminating null fills the field.
  std::string dir = base + std::string(187 - base.size() - 1, 'd') + "/";
  ASSERT_EQ(dir.size(), 187u);
  orv::copy_field(drav::run().pkgInstance[0].TFTPPayloadPkgURIs, dir);
  // The result is not checked, because this directory does not exist on the server. What matters
  // is that the full name reached the record and the service.
  drav::vmware_esxi.install(0, ctx_);
  EXPECT_EQ(std::string(drav::run().pkgInstance[0].TFTPPayloadPkgURIs), dir + "metadata.zip");
  EXPECT_NE(read_file("/tmp/esxi_update.calls").find(dir + "metadata.zip"), std::string::npos);

  reset();
  dir = base + std::string(188 - base.size() - 1, 'd') + "/";
  orv::copy_field(drav::run().pkgInstance[0].TFTPPayloadPkgURIs, dir);
  // One character more and the name no longer fits. The adapter gives up before the call, so the
  // service is not asked to fetch a shortened name.
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{"57: Package installation error happened."});
  EXPECT_EQ(read_file("/tmp/esxi_update.calls").find("InstallFromURI"), std::string::npos);
}

TEST_F(Bundle, AJobThatNeverFinishesEndsAtTheBound) {
  set_limit("30");
  scenario("statuses = scan");
  EXPECT_EQ(drav::vmware_esxi.install(0, ctx_), 1);
  // The job is polled at 0, 10, 20 and 30 seconds; at 30 the limit is reached, so no fourth wait
  // follows.
  EXPECT_EQ(g_waits, (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(statuses().back(), "57: Package installation error happened.");
  EXPECT_EQ(statuses().size(), 5u);  // four polls at 60, then 57
}

// --- Controller firmware ----------------------------------------------------------------

TEST(StrHexToDec, Cases) {
  // The first two characters are skipped, so "0X" works like "0x" and "7" has nothing left to
  // convert. A letter beyond F is not refused: "G" counts as its character code less that of "0",
  // 71 - 48 = 23.
  struct Case {
    const char* text;
    unsigned value;
  } cases[] = {
      {"0x1F", 31}, {"0x", 0}, {"0x42", 66}, {"0x10", 16}, {"0xff", 255}, {"0x0", 0},
      {"", 0},      {"7", 0},  {"0x43", 67}, {"0X1a", 26}, {"0xG", 23},   {"0x100", 256},
  };
  for (const Case& c : cases) EXPECT_EQ(drav::status_word(c.text), c.value) << c.text;
}

class Firmware : public WholePkg {
 protected:
  void reset() override {
    WholePkg::reset();
    // All the cases use the same port, so the simulator of the case before must be stopped before
    // another can start. It also leaves a test that does not call controller() with nothing to
    // reach.
    orv_.stop();
    // The first line carries the version that the simulator later reports as image=1.52.0.
    write_file("/var/tmp/orvfw.bin", "ORVFW 1.52.0\nimage\n");
    orv::copy_field(drav::run().pkgInstance[0].LocalFilePath, "file:///var/tmp/orvfw.bin");
    orv::copy_field(drav::run().pkgInstance[0].category, "ORV");
    mkdir("/etc/cim/nuv", 0755);
    write_file("/etc/cim/lab/orv.pw", orvtest::lab_password());
    // The port must be the one controller() gives the simulator, and the password file is the one
    // written just above.
    write_file("/etc/cim/lab/passthru.conf",
               "[orv]\nurl = http://127.0.0.1:15988\nuser = orvadmin\n"
               "password_file = /etc/cim/lab/orv.pw\n");
  }
  void TearDown() override {
    // The controller is stopped while the context and the broker settings are still in place; the
    // base class then takes those down.
    orv_.stop();
    WholePkg::TearDown();
  }
  // Call it after reset(), which stops a running controller. The text goes under [firmware] and
  // sets the job's statuses, separated by ";", or an error for the call itself.
  void controller(const std::string& firmware) {
    ASSERT_TRUE(orv_.start(orvtest::scenario_head("https = 0\nhttp_port = 15988\n") +
                           "[cim.instance]\nclass = CIM_SoftwareIdentity\nkeys = InstanceID\n"
                           "InstanceID = string:ORV\nVersionString = string:1.20.3\n"
                           "[firmware]\n" +
                           firmware + "\n"));
  }
  orvtest::Orvsim orv_;
};

TEST_F(Firmware, PhasesToCompletion) {
  controller("statuses = Initialization; updating firmware; Process Completed");
  EXPECT_EQ(drav::esw.install(0, ctx_), 0);
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"62: Initialization and Package installation is running.",
                                      "62: Updating and Package installation is running.",
                                      "50: Package installation successfully."}));
  // The wait after the call, then one per interim phase.
  EXPECT_EQ(g_waits, (std::vector<int>{10, 10, 10}));
  const std::string l = plain_log();
  EXPECT_NE(l.find("Update time elapses 10\n"), std::string::npos) << l;
  EXPECT_NE(l.find("Update time elapses 20\n"), std::string::npos);
  EXPECT_NE(l.find("This update is for primary bank.\nTo install package... "
                   "file:///var/tmp/orvfw.bin\nretCode: retCode: 0\n"),
            std::string::npos);
  // A job status is "word|phase". Here no word was given in the scenario and the log shows 0x0,
  // which lets the phase decide.
  EXPECT_NE(l.find("jobstatus is 0x0|Initialization\nprimarystatus is 0x0\nl_DetailStatus is 0\n"),
            std::string::npos);
  EXPECT_NE(l.find("Complete installNUVPackage\n"), std::string::npos);
  const std::string fw = read_file("/tmp/orvsim-firmware.log");
  // Update_Operation 0 goes with the primary bank; the BackupBank test expects 1.
  EXPECT_NE(fw.find("URI=file:///var/tmp/orvfw.bin Update_Operation=0 image=1.52.0"),
            std::string::npos)
      << fw;
  EXPECT_NE(fw.find("bank=primary version=1.52.0"), std::string::npos);
}

TEST_F(Firmware, EveryPhaseAndPrimaryStatus) {
  struct Case {
    const char* statuses;
    // The complete list of statuses in order, so interim phases count as much as the final one.
    std::vector<std::string> want;
    int result;
  } cases[] = {
      {"Transfering file to ORV; ORV rebooting; Process Completed",
       {"62: Transfering file to ORV and Package installation is running.",
        "62: ORV rebooting and Package installation is running.",
        "50: Package installation successfully."},
       0},
      // The diagnostic range decides before the phase; just above it the phase counts.
      {"0x10|Process Completed", {"53: Need download FFDC File from ESXi."}, 1},
      {"Initialization; 0x42|Initialization",
       {"62: Initialization and Package installation is running.",
        "53: Need download FFDC File from ESXi."},
       1},
      {"0x43|Process Completed", {"50: Package installation successfully."}, 0},
      {"0xF|updating firmware; Unable to ping through ORV IP address",
       {"62: Updating and Package installation is running.",
        "53: Unable to ping through ORV IP address."},
       1},
      {"Unable to connect ORV through IPMI over KCS",
       {"53: Unable to connect ORV through IPMI over KCS."},
       1},
      {"Get active lock failed", {"53: Get active lock failed."}, 1},
      {"process completed", {"57: Package installation error happened."}, 1},
      {"Initialization; Process Completed.",
       {"62: Initialization and Package installation is running.",
        "57: Package installation error happened."},
       1},
      // No primary status word at all.
      {"!Process Completed", {"57: Package installation error happened."}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statuses);
    // Stops the controller of the case before and clears the log, from which statuses() reads.
    reset();
    controller(std::string("statuses = ") + c.statuses);
    EXPECT_EQ(drav::esw.install(0, ctx_), c.result);
    EXPECT_EQ(statuses(), c.want);
  }
}

TEST_F(Firmware, ThreeEmptyPollsEndThePackage) {
  controller("job = 0");
  EXPECT_EQ(drav::esw.install(0, ctx_), 1);
  EXPECT_EQ(statuses(), std::vector<std::string>{"57: Package installation error happened."});
  // 10 s after the call the first poll, the third 20 s later.
  EXPECT_EQ(g_waits, (std::vector<int>{10, 10, 10}));
  const std::string l = plain_log();
  std::size_t polls = 0;
  // Counts the polls by their log line, resuming the search one character after each hit. An empty
  // poll adds no status, so the log is the place where it shows.
  for (std::size_t at = l.find("Enter GetESWJob Status.\n"); at != std::string::npos;
       at = l.find("Enter GetESWJob Status.\n", at + 1))
    ++polls;
  EXPECT_EQ(polls, 3u);

  // An interim phase gives the budget back.
  reset();
  // "-" is a poll without a status. There are four of them, more than the three that end a
  // package, but Initialization comes after the second and the count starts again.
  controller("statuses = -; -; Initialization; -; -; Process Completed");
  EXPECT_EQ(drav::esw.install(0, ctx_), 0);
  EXPECT_EQ(statuses().back(), "50: Package installation successfully.");
}

TEST_F(Firmware, BackupBank) {
  controller("statuses = Process Completed");
  // Set after the fixture's reset(), which puts it back to 0.
  g_is_backup_update = 1;
  EXPECT_EQ(drav::esw.install(0, ctx_), 0);
  EXPECT_NE(log().find("This update is for backup bank.\n"), std::string::npos);
  const std::string fw = read_file("/tmp/orvsim-firmware.log");
  EXPECT_NE(fw.find("Update_Operation=1 image=1.52.0"), std::string::npos) << fw;
  EXPECT_NE(fw.find("bank=backup"), std::string::npos);
}

TEST_F(Firmware, FailedCallIs56) {
  controller("error = Another update is in progress");
  EXPECT_EQ(drav::esw.install(0, ctx_), 1);
  EXPECT_EQ(statuses(),
            std::vector<std::string>{
                "56: Package installation error message: Another update is in progress"});
  EXPECT_EQ(drav::run().pkgInstance[0].OrderFlag, drav::kOrderSkip);
  // Unlike the bundle adapter, this one has waited once although the call failed.
  EXPECT_EQ(g_waits, std::vector<int>{10});

  // A controller that cannot be reached at all.
  reset();
  // No controller was started after reset(), so the connection itself fails. The message then
  // comes from the layers below, so just the code and the fixed opening of the text are compared.
  EXPECT_EQ(drav::esw.install(0, ctx_), 1);
  ASSERT_EQ(statuses().size(), 1u);
  EXPECT_EQ(statuses()[0].rfind("56: Package installation error message: ", 0), 0u);
}

TEST_F(Firmware, AJobThatNeverFinishesEndsAtTheBound) {
  set_limit("20");
  controller("statuses = Initialization");
  EXPECT_EQ(drav::esw.install(0, ctx_), 1);
  // The waits add up to 30 seconds against a limit of 20: the one right after the call comes on
  // top, and the two between the three polls use up the limit.
  EXPECT_EQ(g_waits, (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(statuses().back(), "57: Package installation error happened.");
}

}  // namespace
