// Package descriptors read into their records: the cases of descriptors/ (each NAME.xml
// with the fields, OrderFlag and adapter expected in NAME.expect), a descriptor that
// cannot be opened, and descriptors no package maker would write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bounded_copy.h"
#include "case_files.h"
#include "drav_descriptor.h"
#include "drav_pkg_installer_broker.h"
#include "drav_status.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace {

const char* const kEntries[] = {"installESWPkg", "installLSIPkg",    "installBroadcomPkg",
                                "installVMPkg",  "installElxFCPkg",  "installElxCNAPkg",
                                "installQlgPkg", "installBrocadePkg"};

template <int N>
int stand_in(int, const struct _CMPIContext*) {
  return N;
}
const PkgInstallFunc kStandIns[] = {stand_in<0>, stand_in<1>, stand_in<2>, stand_in<3>,
                                    stand_in<4>, stand_in<5>, stand_in<6>, stand_in<7>};

// Every install entry gets a stand-in of its own, so InstallFunc tells which was chosen.
class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 8; ++i) previous_[i] = drav::set_install_entry(kEntries[i], kStandIns[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 8; ++i) drav::set_install_entry(kEntries[i], previous_[i]);
  }
  PkgInstallFunc previous_[8] = {};
};

std::string adapter_of(PkgInstallFunc f) {
  for (int i = 0; i < 8; ++i)
    if (f == kStandIns[i]) return kEntries[i];
  return f ? "unknown" : "none";
}

// Record 0 as a request for the descriptor leaves it, then read from `path`.
PkgRecord& read_descriptor(const std::string& path) {
  initPkgInstall("tftp://10.0.0.1/pkgs/pkg.xml");
  PkgRecord& rec = drav::run().pkgInstance[0];
  orv::copy_field(rec.LocalFilePath, "file://" + path);
  getPkgAssociation(0);
  getPkgProviderName(0);
  return rec;
}

std::map<std::string, std::string> read_expect(const fs::path& path) {
  std::map<std::string, std::string> m = {{"Name", ""},
                                          {"type", ""},
                                          {"category", ""},
                                          {"identificationCode", ""},
                                          {"Manufacturer", ""},
                                          {"supersedes", "No supersedes"},
                                          {"payload", "tftp://10.0.0.1/pkgs/"},
                                          {"preReq", ""},
                                          {"adapter", "none"}};
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

std::string prereqs_of(const PkgRecord& rec) {
  std::string s;
  for (int j = 0; j < rec.PreReqCount; ++j) s += (j ? "," : "") + std::string(rec.preReq[j]);
  return s;
}

TEST_F(DescriptorTest, CasesOfTheDescriptorFolder) {
  std::vector<fs::path> cases = case_files("descriptors");
  ASSERT_GE(cases.size(), 20u);
  for (const fs::path& xml : cases) {
    SCOPED_TRACE(xml.filename().string());
    auto want = read_expect(fs::path(xml).replace_extension(".expect"));
    ASSERT_TRUE(want.count("OrderFlag"));
    PkgRecord& rec = read_descriptor(xml.string());
    EXPECT_EQ(rec.Name, want["Name"]);
    EXPECT_EQ(rec.type, want["type"]);
    EXPECT_EQ(rec.category, want["category"]);
    EXPECT_EQ(rec.identificationCode, want["identificationCode"]);
    EXPECT_EQ(rec.Manufacturer, want["Manufacturer"]);
    EXPECT_EQ(rec.supersedes, want["supersedes"]);
    EXPECT_EQ(rec.TFTPPayloadPkgURIs, want["payload"]);
    EXPECT_EQ(prereqs_of(rec), want["preReq"]);
    EXPECT_EQ(rec.OrderFlag, std::stoi(want["OrderFlag"]));
    EXPECT_EQ(adapter_of(rec.InstallFunc), want["adapter"]);
    // A read descriptor reports nothing: the record keeps its initial status.
    EXPECT_STREQ(rec.InstallStatus, "pkg: 0: Package Initialization finished successfully");
  }
}

// Missing, not a "file:/" location, or not a regular file of at most 1 MiB: a FIFO (whose
// open would wait for a writer), a device that never ends, a directory, a larger file.
TEST_F(DescriptorTest, DescriptorThatCannotBeOpened) {
  fs::remove("/var/tmp/fifo.xml");
  ASSERT_EQ(mkfifo("/var/tmp/fifo.xml", 0600), 0);
  fs::create_directories("/var/tmp/dir.xml");
  std::ofstream("/var/tmp/big.xml") << std::string(drav::kMaxDescriptorBytes + 1, '\n');
  const char* const locations[] = {"file:///var/tmp/no-such-descriptor.xml",
                                   "tftp://10.0.0.1/pkgs/pkg.xml",
                                   "",
                                   "file:",
                                   "file:///dev/zero",
                                   "file:///var/tmp/fifo.xml",
                                   "file:///var/tmp/dir.xml",
                                   "file:///var/tmp/big.xml"};
  for (const char* where : locations) {
    SCOPED_TRACE(where);
    initPkgInstall("tftp://10.0.0.1/pkgs/pkg.xml");
    PkgRecord& rec = drav::run().pkgInstance[0];
    orv::copy_field(rec.LocalFilePath, where);
    getPkgAssociation(0);
    EXPECT_EQ(rec.OrderFlag, 1002);
    EXPECT_STREQ(rec.InstallStatus, "pkg: 12: Pakcage XML can't be opened.");
    EXPECT_STREQ(rec.supersedes, "No supersedes");
    EXPECT_STREQ(rec.TFTPPayloadPkgURIs, "tftp://10.0.0.1/pkgs/");
  }
}

// The array's values follow its log entry on the same line.
TEST_F(DescriptorTest, PrerequisiteArraysInTheLog) {
  std::remove(drav::kDebugLogFile);
  read_descriptor(
      (fs::path(ORV_SOURCE_DIR) / "tests/provider/core/descriptors/prereq_coreq_beyond_five.xml")
          .string());
  std::ifstream in(drav::kDebugLogFile);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("find preReq field 2P1\nP2\nP3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("find preReq field 2C1\nC2\nC3\n"), std::string::npos) << log;
}

TEST(DescriptorLine, CleaningAndValueCut) {
  struct Case {
    const char* line;
    const char* cleaned;
    const char* value;
  } cases[] = {
      {"    <VALUE>Brocade</VALUE>\r\n", "<VALUE>Brocade</VALUE>", "Brocade"},
      {"<VALUE>Brocade</VALUE>\n", "<VALUE>Brocade</VALUE>\n", "Brocade<"},
      {"   no tag at all\n", "", ""},
      {"", "", ""},
      {"  x<VALUE>", "<VALUE>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    char buf[128];
    orv::copy_field(buf, c.line);
    trimXMLString(buf);
    EXPECT_STREQ(buf, c.cleaned);
    getXmlTagData(buf);
    EXPECT_STREQ(buf, c.value);
  }
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

const std::string kProps =
    "  <PROPERTY NAME=\"Name\" TYPE=\"string\">\n    <VALUE>Brocade 1860</VALUE>\n"
    "  <PROPERTY NAME=\"type\" TYPE=\"uint16\">\n    <VALUE>1</VALUE>\n"
    "  <PROPERTY NAME=\"identificationCode\" TYPE=\"string\">\n    <VALUE>BRCD_1</VALUE>\n";

// About `size` bytes of value lines that belong to no property.
std::string filler(std::size_t size) {
  const std::string line = "  <VALUE>filler filler filler filler filler filler</VALUE>\n";
  std::string s;
  s.reserve(size + line.size());
  while (s.size() < size) s += line;
  return s;
}

// Whatever comes before them, the properties are still found; nothing overruns a field.
TEST_F(DescriptorTest, HostileDescriptorsAreReadWithinTheirFields) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"1 MiB of lines", filler(drav::kMaxDescriptorBytes - 4096) + kProps},
      {"lines over 1023 characters",
       "  <" + std::string(5000, 'a') + ">\n" + std::string(3000, '<') + "\n" + kProps},
      {"binary bytes", std::string("\x00\xff\xfe<\x01\x02>\n\x00\x00\n", 11) +
                           std::string(2048, '\0') + "\n\x1b[2J\n" + kProps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file("/var/tmp/hostile.xml", c.text);
    PkgRecord& rec = read_descriptor("/var/tmp/hostile.xml");
    EXPECT_STREQ(rec.Name, "Brocade 1860");
    EXPECT_STREQ(rec.identificationCode, "BRCD_1");
    EXPECT_EQ(rec.OrderFlag, 300);
    EXPECT_EQ(adapter_of(rec.InstallFunc), "installBrocadePkg");
  }
}

// Values are cut to their fields, except the payload URI: cut, it would name another
// file, so the package is marked to fail instead and its URI keeps the directory alone.
TEST_F(DescriptorTest, OverlongValuesAreCutToTheirFields) {
  std::string name(1000, 'N');
  write_file("/var/tmp/long.xml", "  <PROPERTY NAME=\"Name\" TYPE=\"string\">\n    <VALUE>" + name +
                                      "</VALUE>\n" +
                                      "  <PROPERTY NAME=\"payload\" TYPE=\"string\">\n    <VALUE>" +
                                      name + "</VALUE>\n");
  PkgRecord& rec = read_descriptor("/var/tmp/long.xml");
  EXPECT_EQ(std::string(rec.Name), name.substr(0, 199));
  EXPECT_STREQ(rec.TFTPPayloadPkgURIs, "tftp://10.0.0.1/pkgs/");
  EXPECT_TRUE(drav::run().payload_uri_too_long[0]);
}

// Where the directory and the payload name reach 200 characters the payload URI does not
// fit: a line too long for the reader's buffer is one too.
TEST_F(DescriptorTest, PayloadUriFitsOrIsMarked) {
  const std::string dir = "tftp://10.0.0.1/pkgs/";
  struct {
    std::size_t name_len;
    bool fits;
  } cases[] = {{199 - dir.size(), true}, {200 - dir.size(), false}, {5000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name_len);
    std::string name(c.name_len, 'p');
    write_file("/var/tmp/pl.xml",
               "  <PROPERTY NAME=\"payload\" TYPE=\"string\">\n    <VALUE>" + name + "</VALUE>\n");
    PkgRecord& rec = read_descriptor("/var/tmp/pl.xml");
    EXPECT_EQ(drav::run().payload_uri_too_long[0], !c.fits);
    EXPECT_EQ(std::string(rec.TFTPPayloadPkgURIs), c.fits ? dir + name : dir);
  }
}

TEST(FileLocation, SetKeepsAtMost1024CharactersAndClearsTheState) {
  update_file_location.state = 5;
  EXPECT_EQ(SetFileLocation(std::string(3000, 'x').c_str()), 0);
  UpdateFileLocation got = GetFileLocation();
  EXPECT_EQ(std::string(got.location), std::string(1024, 'x'));
  EXPECT_EQ(got.state, 0);
  char buf[1024];
  EXPECT_TRUE(findCfgFileName(buf));
  EXPECT_STREQ(buf, "/var/tmp/NUV/Kolta/Package/image/payload.xml");
}

}  // namespace
