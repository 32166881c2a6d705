// The Brocade, Emulex CNA, Emulex FC and QLogic adapters against the lab's vendor providers
// in the lab broker (in-process), with real archives: inventory, unpack, payload matching,
// the vendor calls as the provider recorded them, the package status and the clean-up.
// Runs in the sandbox: the working directory, the scenario and the call records live at
// their fixed paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zip_builder.h"
#include "bounded_copy.h"
#include "broker.h"
#include "cmpi_native.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace {

// The tests check for this directory to tell whether an adapter cleaned up. It has no trailing
// slash, while kUri for the same place does, because expected_call appends a payload's relative
// path straight to kUri.
constexpr const char kWorkDir[] = "/var/tmp/NUV/Kolta/Package";
constexpr const char kArchive[] = "/var/tmp/filestore/pkg.zip";
// Must name the same file as kArchive: package() writes the archive there and SetUp puts this URI
// into the package record.
constexpr const char kLocal[] = "file:///var/tmp/filestore/pkg.zip";
constexpr const char kUri[] = "file:///var/tmp/NUV/Kolta/Package/";

// A file that cannot be opened reads as an empty string. calls() depends on this: when no vendor
// was called there may be no record file, and the result is then an empty list.
std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scenario section of one instance.
std::string instance(const std::string& vendor, const std::string& cls, const std::string& keys,
                     const std::map<std::string, std::string>& props) {
  // The keys line fixes the order of the keys in the object paths the vendor records. The map
  // sorts the properties by name, so the order written in props has no effect; the expected paths
  // in kVendors follow the keys line instead.
  std::string s = "[" + vendor + ".instance]\nclass = " + cls + "\nkeys = " + keys + "\n";
  for (const auto& [k, v] : props) s += k + " = " + v + "\n";
  return s;
}

// One adapter: its vendor's host with one device of kind `dfn`, the service, and what the
// vendor must see for a payload installed on that device.
struct Vendor {
  // Selects the scenario sections ("[name.install]") and the record file /tmp/<name>.calls. Both
  // Emulex rows are "emulex", so code that must tell those two adapters apart compares install or
  // the row index.
  const char* name;
  int (*install)(int, const CMPIContext*);
  // The device kind the inventory has to find. It is also the applicability text in payload.xml,
  // and a payload goes to the devices whose kind equals that text.
  const char* dfn;
  std::string (*device)(const std::string& kind, const std::string& id);  // inventory sections
  std::string service;
  // Holds the method, the namespace, the service's path and the InstallOptions; expected_call adds
  // the rest. The service keys in it must agree with the service section of the same row.
  std::string call_prefix;                    // the recorded call up to " Target="
  std::string (*target)(const std::string&);  // the recorded Target of a device id
  const char* device_id;                      // id of the one device in the recorded Target
  // The adapters word these two messages differently in capitals, so the expected status is built
  // from the row and not from one shared text.
  const char* bad_arguments_text;             // status 54
  const char* unsupported_text;               // status 58
  // True for an adapter whose run ends with the first payload that installs. The others go on
  // after a success and end at the first failure. LoopRuleWithThreePayloads and
  // TwoDevicesOfTwoKindsInOneHost pick their expectation by it.
  bool stops_at_first_success;
};

// The kind sits on the physical package and the target is the port controller. The two are joined
// by the serial number: for id 1000 the package's SerialNumber and the controller's Name are both
// "SN-1000".
std::string brocade_device(const std::string& kind, const std::string& id) {
  return instance("brocade", "BROCADE_PhysicalPackage", "InstanceID",
                  {{"InstanceID", "pp-" + id}, {"Model", kind}, {"SerialNumber", "SN-" + id}}) +
         instance("brocade", "BROCADE_PortController",
                  "CreationClassName DeviceID SystemCreationClassName SystemName",
                  {{"CreationClassName", "BROCADE_PortController"},
                   {"DeviceID", id},
                   {"SystemCreationClassName", "BROCADE_ComputerSystem"},
                   {"SystemName", "host1"},
                   {"Name", "SN-" + id}});
}
// One instance carries everything: InstanceID packs kind and id, as in "be2net.fw:1000", and
// DeviceID repeats the id because the recorded Target is built from the port's own keys.
std::string cna_device(const std::string& kind, const std::string& id) {
  return instance("emulex", "ELXUCNA_EthernetPort",
                  "SystemCreationClassName SystemName CreationClassName DeviceID",
                  {{"SystemCreationClassName", "OMC_UnitaryComputerSystem"},
                   {"SystemName", "host1"},
                   {"CreationClassName", "ELXUCNA_EthernetPort"},
                   {"DeviceID", id},
                   {"InstanceID", kind + ":" + id}});
}
// The kind is found in FieldV2 of the vital product data, whose InstanceID equals the DeviceID of
// the port. Both instances need the same id, as the inventory reads the first and the call targets
// the second.
std::string fc_device(const std::string& kind, const std::string& id) {
  return instance("emulex", "ELXHBA_VitalProductData", "InstanceID",
                  {{"InstanceID", id}, {"FieldV2", kind}}) +
         instance("emulex", "ELXHBA_FCPort",
                  "SystemCreationClassName SystemName CreationClassName DeviceID",
                  {{"SystemCreationClassName", "OMC_UnitaryComputerSystem"},
                   {"SystemName", "host1"},
                   {"CreationClassName", "ELXHBA_FCPort"},
                   {"DeviceID", id}});
}
// The model is on the port, but the Target is the port controller. For id 1000 the port is
// "1000_port0" and the controller "1000"; the inventory gets from one to the other by cutting at
// the underscore.
std::string qlogic_device(const std::string& kind, const std::string& id) {
  return instance("qlogic", "QLogicFCHBA_FCPort", "DeviceID",
                  {{"DeviceID", id + "_port0"}, {"Model", kind}}) +
         instance("qlogic", "QLogicFCHBA_PortController",
                  "CreationClassName DeviceID SystemCreationClassName SystemName",
                  {{"CreationClassName", "QLogicFCHBA_PortController"},
                   {"DeviceID", id},
                   {"SystemCreationClassName", "QLogicFCHBA_ComputerSystem"},
                   {"SystemName", "host1"}});
}

// The row index is the test parameter. kVendorLabels and the inventory_class table follow the same
// order, and the InventoryRules tests pick rows by number, so a row that is moved or inserted has
// to be changed in those places too.
const Vendor kVendors[] = {
    {"brocade", drav::brocade.install, "425", brocade_device,
     instance("brocade", "BROCADE_HBASoftwareInstallationService",
              "CreationClassName SystemName Name SystemCreationClassName",
              {{"CreationClassName", "BROCADE_HBASoftwareInstallationService"},
               {"SystemName", "host1"},
               {"Name", "Brocade Adapter Software Update Service"},
               {"SystemCreationClassName", "BROCADE_ComputerSystem"}}),
     "InstallFromURI root/brocade BROCADE_HBASoftwareInstallationService{CreationClassName="
     "BROCADE_HBASoftwareInstallationService,SystemName=host1,Name=Brocade Adapter Software "
     "Update Service,SystemCreationClassName=BROCADE_ComputerSystem} InstallOptions=4",
     [](const std::string& id) {
       // The keys stand in the order of the keys line in brocade_device, since the whole path is
       // compared as text.
       return "root/brocade:BROCADE_PortController{CreationClassName=BROCADE_PortController,"
              "DeviceID=" +
              id + ",SystemCreationClassName=BROCADE_ComputerSystem,SystemName=host1}";
     },
     "1000", "Error when Create Input Parameter and the installation failed.",
     "Unsupported Target Type.", false},
    {"emulex", drav::emulex_cna.install, "be2net.fw", cna_device,
     instance("emulex", "ELXUCNA_SoftwareInstallationService",
              "SystemCreationClassName SystemName CreationClassName Name",
              {{"SystemCreationClassName", "OMC_UnitaryComputerSystem"},
               {"SystemName", "host1"},
               {"CreationClassName", "ELXUCNA_SoftwareInstallationService"},
               {"Name", "ELXUCNA_SoftwareInstallationService"}}),
     "InstallFromURI root/emulex ELXUCNA_SoftwareInstallationService{SystemCreationClassName="
     "OMC_UnitaryComputerSystem,SystemName=host1,CreationClassName=ELXUCNA_"
     "SoftwareInstallationService,Name=ELXUCNA_SoftwareInstallationService} InstallOptions=-",
     [](const std::string& id) {
       // Same key order as in cna_device; the id is the part of InstanceID after the first colon.
       return "root/emulex:ELXUCNA_EthernetPort{SystemCreationClassName=OMC_UnitaryComputer"
              "System,SystemName=host1,CreationClassName=ELXUCNA_EthernetPort,DeviceID=" +
              id + "}";
     },
     "1000", "Error when create input parameter and the installation failed.",
     "Unsupported target type.", false},
    {"emulex", drav::emulex_fc.install, "lpfc.fw", fc_device,
     instance("emulex", "ELXHBA_SoftwareInstallationService",
              "SystemCreationClassName SystemName CreationClassName Name",
              {{"SystemCreationClassName", "OMC_UnitaryComputerSystem"},
               {"SystemName", "host1"},
               {"CreationClassName", "ELXHBA_SoftwareInstallationService"},
               {"Name", "ELXHBA_FCSoftwareInstallationService"}}),
     "InstallFromURI root/emulex ELXHBA_SoftwareInstallationService{SystemCreationClassName="
     "OMC_UnitaryComputerSystem,SystemName=host1,CreationClassName=ELXHBA_"
     "SoftwareInstallationService,Name=ELXHBA_FCSoftwareInstallationService} InstallOptions=-",
     [](const std::string& id) {
       // The target is the port and not the vital product data that named the kind.
       return "root/emulex:ELXHBA_FCPort{SystemCreationClassName=OMC_UnitaryComputerSystem,"
              "SystemName=host1,CreationClassName=ELXHBA_FCPort,DeviceID=" +
              id + "}";
     },
     "1000", "Error when create input parameter and the installation failed.",
     "Unsupported target type.", false},
    {"qlogic", drav::qlogic.install, "QLE2562", qlogic_device,
     instance("qlogic", "QLogicFCHBA_SoftwareInstallationService",
              "CreationClassName SystemName Name SystemCreationClassName",
              {{"CreationClassName", "QLogicFCHBA_SoftwareInstallationService"},
               {"SystemName", "host1"},
               {"Name", "FC_SW_INSTALLER"},
               {"SystemCreationClassName", "QLogicFCHBA_ComputerSystem"}}),
     "InstallFromURI qlogic/cimv2 QLogicFCHBA_SoftwareInstallationService{CreationClassName="
     "QLogicFCHBA_SoftwareInstallationService,SystemName=host1,Name=FC_SW_INSTALLER,"
     "SystemCreationClassName=QLogicFCHBA_ComputerSystem} InstallOptions=4",
     [](const std::string& id) {
       // Takes the controller's id, so "1000" and not the port's "1000_port0".
       return "qlogic/cimv2:QLogicFCHBA_PortController{CreationClassName=QLogicFCHBA_Port"
              "Controller,DeviceID=" +
              id + ",SystemCreationClassName=QLogicFCHBA_ComputerSystem,SystemName=host1}";
     },
     "1000", "Error when Create Input Parameter and the installation failed.",
     "Unsupported Target Type.", true},
};

// Besides naming the test instances, each label is the base name of the expected log, as in
// logs/Brocade.log.
const char* const kVendorLabels[] = {"Brocade", "EmulexCNA", "EmulexFC", "QLogic"};
std::string vendor_label(const ::testing::TestParamInfo<int>& info) {
  return kVendorLabels[info.param];
}

// The time-stamped entries of the debug log, each time shown as "[T] ".
std::string timestamped_log() {
  // The file is read once into memory; if it is missing the loop sees no line and the result is
  // empty.
  std::istringstream in(slurp("/tmp/dravdebug.txt"));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    std::string norm;
    for (size_t i = 0; i < line.size(); ++i) {
      // A stamp such as "[12:34:56] " is 11 characters: colons at offsets 3 and 6 and "] " at 9.
      // The digits are not checked, so a space-padded hour matches as well. The length test keeps
      // the compare positions inside the line; a line that stops at the bracket fails on the
      // missing space.
      if (line[i] == '[' && i + 10 < line.size() + 1 && line.compare(i + 3, 1, ":") == 0 &&
          line.compare(i + 6, 1, ":") == 0 && line.compare(i + 9, 2, "] ") == 0) {
        norm += "[T] ";
        // Together with the loop's own increment this passes over all 11 characters of the stamp.
        i += 10;
      } else {
        norm += line[i];
      }
    }
    // Lines without a stamp are dropped, so the expected logs hold stamped lines and nothing else.
    // A line with several stamps is kept whole, with each of them replaced.
    if (norm.find("[T] ") != std::string::npos) out += norm + "\n";
  }
  return out;
}

// payload.xml naming payloads (file, device kind) in this order.
std::string payload_list(const std::vector<std::pair<std::string, std::string>>& payloads) {
  // Orders count up from 1 in the sequence of the vector. File names and kinds go in without XML
  // escaping, so callers must not pass text holding "&" or "<".
  std::string s = "<?xml version=\"1.0\"?>\n<updateConfiguration version=\"1.0\">\n";
  int order = 1;
  for (const auto& [file, kind] : payloads)
    s += "  <payload order=\"" + std::to_string(order++) + "\">" + file +
         "\n    <applicability type=\"device\">" + kind + "</applicability>\n  </payload>\n";
  return s + "</updateConfiguration>\n";
}

// The lab broker with the vendor providers, shared by all tests; each test starts with no
// call records, no working directory and one package record.
class AdapterLab : public ::testing::Test {
 protected:
  // googletest runs this once for each suite built on the fixture, so InventoryAdapters and
  // InventoryRules each get their own broker and TearDownTestSuite has to take it down completely
  // in between.
  static void SetUpTestSuite() {
    broker_ = new cimbroker::Broker;
    broker_->set_provider_dirs({ORV_BINARY_DIR "/lab/lib"});
    // Without the registrations no vendor class has a provider and each test would fail in a
    // confusing way, so the suite stops here unless at least one was loaded.
    ASSERT_GT(broker_->load_registration_text(slurp(ORV_BINARY_DIR "/lab/lib/devices.reg"),
                                              "devices.reg"),
              0);
    // The adapters make their up-calls through this global, so it must be set before the first
    // install or inventory runs.
    NUV_VMWarePackageInstallationBroker = broker_->cmpi_broker();
    ctx_ = native_new_CMPIContext(nullptr);
  }
  static void TearDownTestSuite() {
    // The context is kept as pointer to const because the adapters take it that way, while its
    // release function wants a mutable one.
    CMPIContext* c = const_cast<CMPIContext*>(ctx_);
    c->ft->release(c);
    // Cleared before the broker goes away, so the global does not point at a deleted object
    // between suites.
    NUV_VMWarePackageInstallationBroker = nullptr;
    broker_->shutdown();
    delete broker_;
  }

  void SetUp() override {
    // The records of an earlier test would otherwise count as calls of this one, as the tests
    // compare the complete list.
    for (const char* f :
         {"/tmp/brocade.calls", "/tmp/emulex.calls", "/tmp/qlogic.calls", "/tmp/dravdebug.txt"})
      fs::remove(f);
    fs::remove_all(kWorkDir);
    fs::create_directories("/var/tmp/filestore");
    fs::create_directories("/etc/cim/lab");
    // Clears the whole array, including the device count and device list that the inventory fills
    // in.
    std::memset(drav::run().pkgInstance, 0, sizeof drav::run().pkgInstance);
    drav::run().pkgnum = 1;
    // Statuses are prefixed with the base name of this URI: "pkg.xml" gives "pkg: 50: ...". It is
    // therefore set before the first status is given below.
    orv::copy_field(drav::run().pkgInstance[0].PkgXMLURI, "file:///pkgs/pkg.xml");
    orv::copy_field(drav::run().pkgInstance[0].LocalFilePath, kLocal);
    // Puts the record into the state after a download, so a test that finds another status knows
    // that the run set it.
    update_Pkg_Install_status(0, 10, "Package download completed with no error.");
  }

  // The host: one device of the vendor's kind (id 1000) and the service, then extra.
  void host(const std::string& extra = "", bool with_device = true) {
    std::string sc = v_->service + extra;
    if (with_device) sc = v_->device(v_->dfn, "1000") + sc;
    std::ofstream("/etc/cim/lab/vendors.conf") << sc;
  }
  // Writes one section for each line, in order, and the vendor uses them up call by call: {"return
  // = 4107", "return = 0"} fails the first call and lets the second succeed. With no section the
  // call returns 0.
  std::string answer_sections(const std::vector<std::string>& lines) const {
    std::string s;
    for (const auto& l : lines) s += "[" + std::string(v_->name) + ".install]\n" + l + "\n";
    return s;
  }
  // The package archive: payload.xml and payload files (each holding its own name).
  void package(const std::vector<std::pair<std::string, std::string>>& payloads) {
    std::vector<testzip::Entry> entries = {{"image/payload.xml", payload_list(payloads)}};
    for (const auto& p : payloads) entries.push_back({p.first, p.first + "\n"});
    // A failed ASSERT leaves this helper and not the test that called it; the test goes on and
    // reports its own failures as well.
    ASSERT_TRUE(testzip::write(kArchive, entries));
  }
  // Keeps the install calls and drops other lines. A line without " levels=" is taken whole,
  // because find then gives npos and substr runs to the end.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(slurp(std::string("/tmp/") + v_->name + ".calls"));
    // Without the directory levels the vendor records last.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("InstallFromURI ", 0) == 0)
        out.push_back(line.substr(0, line.find(" levels=")));
    return out;
  }
  std::string expected_call(const std::string& file, const std::string& id,
                            const std::string& answer) const {
    return v_->call_prefix + " Target=" + v_->target(id) + " URI=" + kUri + file +
           " payload=" + file + " -> " + answer;
  }
  static std::string status() { return drav::run().pkgInstance[0].InstallStatus; }
  int run() { return v_->install(0, ctx_); }

  // Must be set before host(), package expectations or calls() are used. The parameterised fixture
  // does it in SetUp; each InventoryRules test does it in its first line.
  const Vendor* v_ = nullptr;
  static cimbroker::Broker* broker_;
  static const CMPIContext* ctx_;
};

cimbroker::Broker* AdapterLab::broker_;
const CMPIContext* AdapterLab::ctx_;

// Every case runs for each of the four adapters.
class InventoryAdapters : public AdapterLab, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    v_ = &kVendors[GetParam()];
    AdapterLab::SetUp();
  }
};

// The plain success path for one matching device. Comparing the complete call list also proves
// that the payload was sent once and not repeated.
TEST_P(InventoryAdapters, InstallsThePayloadOnTheDeviceAndRemovesTheWorkingDirectory) {
  host();
  package({{"image/fw/a.bin", v_->dfn}});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(status(), "pkg: 50: Package installation successfully.");
  EXPECT_EQ(calls(), std::vector<std::string>{expected_call("image/fw/a.bin", "1000", "0")});
  EXPECT_FALSE(fs::exists(kWorkDir));
  // The debug log says each step in the adapter's own words.
  EXPECT_EQ(timestamped_log(), slurp(std::string(ORV_SOURCE_DIR "/tests/provider/adapters/logs/") +
                                     kVendorLabels[GetParam()] + ".log"));
}

// The service is present but no device is, which gives 4098 and not the 1 of a failed payload.
// DescriptorThatMatchesNoDevice shows the contrast: a device of another kind than the payload's is
// a success.
TEST_P(InventoryAdapters, NoDeviceOfTheFamily) {
  host("", false);
  package({{"image/fw/a.bin", v_->dfn}});
  EXPECT_EQ(run(), 4098);
  EXPECT_EQ(status(), "pkg: 57: No driver file name that need to be update.");
  EXPECT_TRUE(calls().empty());
}

TEST_P(InventoryAdapters, InventoryEnumerationThatFails) {
  // The class each adapter reads its device kinds from, in the order of kVendors. For Emulex FC
  // that is the vital product data and not the port.
  static const char* inventory_class[] = {"BROCADE_PortController", "ELXUCNA_EthernetPort",
                                          "ELXHBA_VitalProductData", "QLogicFCHBA_FCPort"};
  // The device is still in the scenario, so the result shows that a failed enumeration is treated
  // like an empty host.
  host("[" + std::string(v_->name) + ".fault]\nenumerate = " + inventory_class[GetParam()] + "\n");
  package({{"image/fw/a.bin", v_->dfn}});
  EXPECT_EQ(run(), 4098);
  EXPECT_EQ(status(), "pkg: 57: No driver file name that need to be update.");
  EXPECT_TRUE(calls().empty());
  // Holds for both Emulex rows, as they share the vendor name.
  if (std::string(v_->name) == "emulex") {
    EXPECT_NE(slurp("/tmp/dravdebug.txt").find("enumerateInstances() returns NULL.\n"),
              std::string::npos);
  }
}

// Maps each vendor answer to the package status. The adapter's own result is 1 for each failure,
// whatever code the vendor returned; 4096 and 4098 share status 57 with a call that fails
// outright.
TEST_P(InventoryAdapters, EachSinglePayloadResultSetsItsStatus) {
  struct Row {
    std::string answer;
    int result;
    std::string status;
    // The text the provider records after "-> ": the number it returned, or the error it raised.
    std::string recorded;
  } rows[] = {
      {"return = 0", 0, "50: Package installation successfully.", "0"},
      {"return = 1", 1, std::string("54: ") + v_->bad_arguments_text, "1"},
      {"return = 4097", 1, std::string("58: ") + v_->unsupported_text, "4097"},
      {"return = 4098", 1, "57: Package installation error happened.", "4098"},
      {"return = 4107", 1, "55: The path or file does not exist.", "4107"},
      {"return = 4096", 1, "57: Package installation error happened.", "4096"},
      {"error = flash write failed", 1, "57: Package installation error happened.",
       "error: flash write failed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    // The rows share one test, so the call record and the log are removed by hand; otherwise the
    // second row would find two calls and the error text could come from another row.
    fs::remove(std::string("/tmp/") + v_->name + ".calls");
    fs::remove("/tmp/dravdebug.txt");
    host(answer_sections({r.answer}));
    package({{"image/fw/a.bin", v_->dfn}});
    EXPECT_EQ(run(), r.result);
    EXPECT_EQ(status(), "pkg: " + r.status);
    EXPECT_EQ(calls(),
              std::vector<std::string>{expected_call("image/fw/a.bin", "1000", r.recorded)});
    // A failing payload leaves the working directory to the end of the run.
    EXPECT_EQ(fs::exists(kWorkDir), r.result != 0);
    if (r.answer.rfind("error", 0) == 0) {
      EXPECT_NE(slurp("/tmp/dravdebug.txt")
                    .find("Package installation error message: flash write failed"),
                std::string::npos);
    }
  }
}

TEST_P(InventoryAdapters, PayloadTheVendorCannotOpenIs4107) {
  // The payload list names a file the archive does not hold.
  host();
  // Written directly and not through package(), which would add the missing file to the archive.
  ASSERT_TRUE(testzip::write(
      kArchive, {{"image/payload.xml", payload_list({{"image/fw/missing.bin", v_->dfn}})}}));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(status(), "pkg: 55: The path or file does not exist.");
  ASSERT_EQ(calls().size(), 1u);
  // Here the vendor is called and itself answers 4107; "-" stands in the record where a payload it
  // could open would show its name. Paths that leave the package are stopped earlier, with the
  // same status but no call.
  EXPECT_NE(calls()[0].find("payload=- -> 4107"), std::string::npos) << calls()[0];
}

TEST_P(InventoryAdapters, PayloadPathOutsideThePackageIsNeverSent) {
  // Three ways out: climbing from the start, an absolute path, and one that enters image/ first
  // and then climbs two levels, ending one above the package root.
  for (const char* path : {"../../../../etc/passwd", "/etc/passwd", "image/../../x.bin"}) {
    SCOPED_TRACE(path);
    host();
    ASSERT_TRUE(testzip::write(kArchive, {{"image/payload.xml", payload_list({{path, v_->dfn}})}}));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), "pkg: 55: The path or file does not exist.");
    EXPECT_TRUE(calls().empty());
  }
}

// An archive that is not unpacked whole, or that holds no payload list, fails the package
// with 55 and no vendor is called with what it left.
TEST_P(InventoryAdapters, ArchiveThatCannotBeUnpackedOrHasNoPayloadList) {
  // Each table row below keeps a c_str() into this string, so it has to live as long as cases. The
  // Emulex adapters word the line differently from the other two.
  const std::string failed_line = v_->install == drav::emulex_cna.install || v_->install == drav::emulex_fc.install
                                      ? "Minizip() failed: "
                                      : "minizip failed: ";
  struct Case {
    const char* what;
    // Runs after SetUp() and host() in the loop, because it may change the archive or the package
    // record that SetUp has just filled in.
    std::function<void()> make;
    const char* log;  // a line the debug log must hold, or null
  } cases[] = {
      {"truncated archive",
       [] { std::ofstream(kArchive, std::ios::binary) << "PK\x03\x04 truncated"; },
       failed_line.c_str()},
      {"LocalFilePath without a slash",
       [this] {
         package({{"image/fw/a.bin", v_->dfn}});
         // The archive itself is whole; what fails is the path in the record, which has no slash
         // to cut at.
         orv::copy_field(drav::run().pkgInstance[0].LocalFilePath, "pkg.zip");
       },
       failed_line.c_str()},
      {"no payload list",
       [] {
         ASSERT_TRUE(testzip::write(kArchive, {{"image/fw/a.bin", "a\n"}}));
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Run again for each case to clear the record, the log, the calls and the working directory.
    // It must come before the stale files are written, since it deletes that directory.
    SetUp();
    host();
    c.make();
    // What an earlier package left in the working directory is never installed.
    fs::create_directories(std::string(kWorkDir) + "/image/fw");
    // The stale list names the right device kind, so an adapter that went on after a failed unpack
    // would send stale.bin and the empty call list below would catch it.
    std::ofstream(std::string(kWorkDir) + "/image/payload.xml")
        << payload_list({{"image/fw/stale.bin", v_->dfn}});
    std::ofstream(std::string(kWorkDir) + "/image/fw/stale.bin") << "stale\n";
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(status(), "pkg: 55: The path or file does not exist.");
    EXPECT_TRUE(calls().empty());
    if (c.log) {
      EXPECT_NE(slurp("/tmp/dravdebug.txt").find(c.log), std::string::npos);
    }
  }
}

// A package that applies to none of the devices found counts as installed: result 0, status 50, no
// call, and the working directory is still removed.
TEST_P(InventoryAdapters, DescriptorThatMatchesNoDevice) {
  host();
  package({{"image/fw/a.bin", "some-other-kind"}});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(status(), "pkg: 50: Package installation successfully.");
  EXPECT_TRUE(calls().empty());
  EXPECT_FALSE(fs::exists(kWorkDir));
}

// Each adapter works through the payloads in list order under one of two rules. Take 4107, 0, 0:
// the first rule stops after one call with status 55, while QLogic tries the next payload and ends
// after two calls with status 50.
TEST_P(InventoryAdapters, LoopRuleWithThreePayloads) {
  struct Outcome {
    size_t calls;
    int result;
    std::string status;
  };
  const std::string ok = "50: Package installation successfully.";
  const std::string missing = "55: The path or file does not exist.";
  const std::string unsupported = std::string("58: ") + v_->unsupported_text;
  struct Case {
    std::vector<std::string> answers;
    Outcome first_failure_ends;  // Brocade, Emulex
    // If nothing succeeds, all payloads are tried and the last failure decides: 4097, 1, 4107
    // gives three calls and status 55, not the 58 of the first one.
    Outcome first_success_ends;  // QLogic: else the last failure
  } cases[] = {
      {{"return = 0", "return = 0", "return = 0"}, {3, 0, ok}, {1, 0, ok}},
      {{"return = 0", "return = 4107", "return = 0"}, {2, 1, missing}, {1, 0, ok}},
      {{"return = 4107", "return = 0", "return = 0"}, {1, 1, missing}, {2, 0, ok}},
      {{"return = 4097", "return = 1", "return = 4107"}, {1, 1, unsupported}, {3, 1, missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers[0] + ", " + c.answers[1] + ", " + c.answers[2]);
    const Outcome& want = v_->stops_at_first_success ? c.first_success_ends : c.first_failure_ends;
    // The number of calls is compared for each case, so the previous case's record must go.
    fs::remove(std::string("/tmp/") + v_->name + ".calls");
    host(answer_sections(c.answers));
    package({{"image/p1.bin", v_->dfn}, {"image/p2.bin", v_->dfn}, {"image/p3.bin", v_->dfn}});
    EXPECT_EQ(run(), want.result);
    EXPECT_EQ(status(), "pkg: " + want.status);
    std::vector<std::string> made = calls();
    // Stops here on a wrong count; the loop below then checks that call i was for payload i + 1,
    // that is, that none was skipped.
    ASSERT_EQ(made.size(), want.calls);
    for (size_t i = 0; i < made.size(); ++i)
      EXPECT_NE(made[i].find("payload=image/p" + std::to_string(i + 1) + ".bin"),
                std::string::npos);
  }
}

TEST_P(InventoryAdapters, TwoDevicesOfTwoKindsInOneHost) {
  // Together with the default device 1000 the host has three devices, the middle one of the other
  // kind. No answers are given, so each call returns 0.
  host(v_->device("other-kind", "2000") + v_->device(v_->dfn, "3000"));
  package({{"image/a.bin", v_->dfn}, {"image/b.bin", "other-kind"}});
  EXPECT_EQ(run(), 0);
  std::vector<std::string> made = calls();
  std::vector<std::string> want;
  if (v_->stops_at_first_success) {
    // The first success ends the run for the whole host, not just for that device: 2000 and 3000
    // get no call.
    want = {expected_call("image/a.bin", "1000", "0")};
  } else {
    // Device order: 1000 (kind), 2000 (other), 3000 (kind); a device's payloads in order.
    want = {expected_call("image/a.bin", "1000", "0"), expected_call("image/b.bin", "2000", "0"),
            expected_call("image/a.bin", "3000", "0")};
  }
  EXPECT_EQ(made, want);
}

TEST_P(InventoryAdapters, AFiftyFirstDeviceIsLeftOut) {
  std::string devices;
  // Ids 2000 to 2050, one more than the record takes. The default device is left out so that the
  // count is exactly 51.
  for (int i = 0; i < 51; ++i) devices += v_->device(v_->dfn, std::to_string(2000 + i));
  host(devices, false);
  package({{"image/a.bin", "no-such-kind"}});
  EXPECT_EQ(run(), 0);
  // The extra device is logged and dropped without failing the run. The payload matches no kind,
  // so the result does not depend on vendor calls.
  EXPECT_EQ(drav::run().pkgInstance[0].DFNDeviceIDCount, 50);
  EXPECT_NE(slurp("/tmp/dravdebug.txt").find("not recorded"), std::string::npos);
}

// The range yields 0, 1, 2 and 3 and so needs to grow with kVendors. The empty prefix leaves the
// suite name as it is.
INSTANTIATE_TEST_SUITE_P(, InventoryAdapters, ::testing::Range(0, 4), vendor_label);

// Inventory rules of single vendors.
using InventoryRules = AdapterLab;

TEST_F(InventoryRules, EmulexInstanceIdSplitsAtTheFirstColon) {
  v_ = &kVendors[1];
  // DeviceID is "x" in each port, so an id in the result can only have come from InstanceID.
  auto port = [](const std::string& instance_id) {
    return instance("emulex", "ELXUCNA_EthernetPort", "DeviceID",
                    {{"DeviceID", "x"}, {"InstanceID", instance_id}});
  };
  // Dropped are the port with no colon and the one with nothing before it.
  // "be2net.fw:0000:04:00.0" keeps its later colons in the id, and "lpfc.fw:" is kept although its
  // id is empty.
  std::ofstream("/etc/cim/lab/vendors.conf") << port("no-colon") + port(":empty-kind") +
                                                    port("be2net.fw:0000:04:00.0") +
                                                    port("be2net.fw:second") + port("lpfc.fw:");
  // Calls the inventory step alone; it needs no archive and leaves its result in the package
  // record, where the loop below reads it.
  drav::emulex_cna.inventory(0, ctx_);
  std::vector<std::string> got;
  for (int i = 0; i < drav::run().pkgInstance[0].DFNDeviceIDCount; ++i)
    got.push_back(std::string(drav::run().pkgInstance[0].DFNDeviceIDArray[i].DFN) + "|" +
                  drav::run().pkgInstance[0].DFNDeviceIDArray[i].DeviceID);
  EXPECT_EQ(got,
            (std::vector<std::string>{"be2net.fw|0000:04:00.0", "be2net.fw|second", "lpfc.fw|"}));
}

TEST_F(InventoryRules, QlogicDeviceIdIsTheKeyUpToItsFirstUnderscore) {
  v_ = &kVendors[3];
  auto port = [](const std::string& id, const char* model) {
    std::map<std::string, std::string> props = {{"DeviceID", id}};
    // A null model leaves the property out, which is not the same as an empty Model.
    if (model) props["Model"] = model;
    return instance("qlogic", "QLogicFCHBA_FCPort", "DeviceID", props);
  };
  std::ofstream("/etc/cim/lab/vendors.conf")
      << port("qla0_1_2", "QLE2562") + port("nounderscore", "QLE2562") + port("qla9_0", nullptr) +
             port("_lead", "QLE8362");
  drav::qlogic.inventory(0, ctx_);
  std::vector<std::string> got;
  for (int i = 0; i < drav::run().pkgInstance[0].DFNDeviceIDCount; ++i)
    got.push_back(std::string(drav::run().pkgInstance[0].DFNDeviceIDArray[i].DFN) + "|" +
                  drav::run().pkgInstance[0].DFNDeviceIDArray[i].DeviceID);
  EXPECT_EQ(got, (std::vector<std::string>{"QLE2562|qla0", "QLE2562|nounderscore", "QLE8362|"}));
}

TEST_F(InventoryRules, BrocadePortsBelongToThePackageWhoseSerialNumberTheyName) {
  v_ = &kVendors[0];
  auto pkg = [](const char* id, const char* model, const char* serial) {
    std::map<std::string, std::string> props = {{"InstanceID", id}, {"SerialNumber", serial}};
    if (model) props["Model"] = model;
    return instance("brocade", "BROCADE_PhysicalPackage", "InstanceID", props);
  };
  auto port = [](const char* id, const char* name) {
    // A null name gives a port without the Name property, which then belongs to no package.
    std::map<std::string, std::string> props = {{"DeviceID", id}};
    if (name) props["Name"] = name;
    return instance("brocade", "BROCADE_PortController", "DeviceID", props);
  };
  std::ofstream("/etc/cim/lab/vendors.conf")
      << pkg("a", "425", "S1") + pkg("b", "1020", "S2") + pkg("c", nullptr, "S3") +
             port("p1", "S1") + port("p2", "S2") + port("p3", "S2") + port("p4", "s1") +
             port("p5", "S3") + port("p6", nullptr);
  drav::brocade.inventory(0, ctx_);
  std::vector<std::string> got;
  for (int i = 0; i < drav::run().pkgInstance[0].DFNDeviceIDCount; ++i)
    got.push_back(std::string(drav::run().pkgInstance[0].DFNDeviceIDArray[i].DFN) + "|" +
                  drav::run().pkgInstance[0].DFNDeviceIDArray[i].DeviceID);
  EXPECT_EQ(got, (std::vector<std::string>{"425|p1", "1020|p2", "1020|p3"}));
}

}  // namespace
