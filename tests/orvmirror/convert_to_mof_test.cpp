// convert_to_mof and its two files, on the real staging paths (run in the sandbox).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mof_conversion.h"
#include "cmpift.h"
#include "mof_model.h"
#include "mof_test_util.h"

namespace {

using namespace mof_test;

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// ---- convert_to_mof and its files (runs in the sandbox: real staging paths) ----

class ConvertFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("rm -rf /tmp/opp"), 0);
    orv::reset_class_parse_state();
    status = CMPIStatus{CMPI_RC_OK, nullptr};
  }
  void TearDown() override {
    if (status.msg) status.msg->ft->release(status.msg);
  }
  std::string message() const {
    return status.msg ? status.msg->ft->getCharPtr(status.msg, nullptr) : "";
  }
  CMPIStatus status;
};

TEST_F(ConvertFiles, ClassesOfANamespaceShareOneFileInOrder) {
  std::string foo = read_file(kData + "/worked_example.xml");
  std::string assoc = read_file(fixture_root() + "/cimv2/CIM_ElementSoftwareIdentity.xml");
  ASSERT_EQ(convert_to_mof("root/cimv2", "NUV_Foo", foo.c_str(), &status), 0);
  ASSERT_EQ(convert_to_mof("ROOT/cimv2", "CIM_ElementSoftwareIdentity", assoc.c_str(), &status), 0);
  ASSERT_EQ(convert_to_mof("other/cimv2", "NUV_Foo", foo.c_str(), &status), 0);
  ASSERT_EQ(convert_to_mof("root/interop", "NUV_Foo", foo.c_str(), &status), 0);
  EXPECT_EQ(status.rc, CMPI_RC_OK);

  std::string mof = read_file(kMofCimv2);
  EXPECT_EQ(mof.find("// NUV_Foo\n"), 0u);
  std::size_t second = mof.find("// CIM_ElementSoftwareIdentity\n");
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(mof.find("// NUV_Foo\n", second), std::string::npos);
  EXPECT_EQ(read_file("/tmp/opp/stage_tmp//mofs/nuv/orv0/interop/interop.mof"),
            convert("NUV_Foo", foo).mof);

  EXPECT_EQ(
      read_file(kReg),
      "[NUV_Foo]\n   provider: NUVOPP\n   location: orvpassthru\n   type: instance method\n"
      "   group: orvpassthru\n   namespace: nuv/orv0/cimv2\n"
      "[CIM_ElementSoftwareIdentity]\n   provider: NUVOPP\n   location: orvpassthru\n"
      "   type: association instance method\n   group: orvpassthru\n   namespace: nuv/orv0/cimv2\n"
      "[NUV_Foo]\n   provider: NUVOPP\n   location: orvpassthru\n   type: instance method\n"
      "   group: orvpassthru\n   namespace: nuv/orv0/cimv2\n"
      "[NUV_Foo]\n   provider: NUVOPP\n   location: orvpassthru\n   type: instance method\n"
      "   group: orvpassthru\n   namespace: nuv/orv0/interop\n");
}

TEST_F(ConvertFiles, ACimErrorStillRegistersTheClass) {
  const char* error = "<CIM><ERROR CODE=\"6\" DESCRIPTION=\"CIM_ERR_NOT_FOUND\"></ERROR></CIM>";
  ASSERT_EQ(convert_to_mof("root/cimv2", "NUV_Gone", error, &status), 0);
  EXPECT_EQ(read_file(kMofCimv2), "// NUV_Gone\n");
  EXPECT_NE(read_file(kReg).find("[NUV_Gone]\n"), std::string::npos);
}

TEST_F(ConvertFiles, BrokenTextOrBadNamesLeaveBothFilesAsTheyWere) {
  std::string foo = read_file(kData + "/worked_example.xml");
  ASSERT_EQ(convert_to_mof("root/cimv2", "NUV_Foo", foo.c_str(), &status), 0);
  std::string mof = read_file(kMofCimv2), reg = read_file(kReg);

  struct Case {
    const char* ns;
    const char* cn;
    std::string text;
  } cases[] = {
      {"root/cimv2", "NUV_Foo", foo.substr(0, foo.find("</METHOD>"))},
      {"root/cimv2", "NUV_Bad]\n[Evil", foo},
      {"root/../../etc", "NUV_Foo", foo},
      {"root/cimv2/", "NUV_Foo", foo},
  };
  for (const Case& c : cases) {
    EXPECT_LT(convert_to_mof(c.ns, c.cn, c.text.c_str(), &status), 0) << c.ns << " " << c.cn;
    EXPECT_EQ(status.rc, CMPI_RC_OK) << "a skipped class is no failure of the run";
    EXPECT_EQ(read_file(kMofCimv2), mof);
    EXPECT_EQ(read_file(kReg), reg);
  }
  EXPECT_FALSE(exists("/tmp/opp/stage_tmp//mofs/nuv/orv0/etc"));
}

TEST_F(ConvertFiles, FileFailuresSetTheStatus) {
  std::string foo = read_file(kData + "/worked_example.xml");
  // The staging directory cannot be made (a file of ours where it needs a directory).
  ASSERT_EQ(std::system("mkdir -p /tmp/opp/stage_tmp && touch /tmp/opp/stage_tmp/mofs"), 0);
  EXPECT_LT(convert_to_mof("root/cimv2", "NUV_Foo", foo.c_str(), &status), 0);
  EXPECT_EQ(status.rc, 1);
  EXPECT_EQ(message(), "Create reposity failed");

  // The MOF file cannot be opened: nothing reaches the registration file either.
  ASSERT_EQ(std::system("rm -rf /tmp/opp && mkdir -p /tmp/opp/stage_tmp/regs "
                        "/tmp/opp/stage_tmp/mofs/nuv/orv0/cimv2/cimv2.mof"),
            0);
  EXPECT_LT(convert_to_mof("root/cimv2", "NUV_Foo", foo.c_str(), &status), 0);
  EXPECT_EQ(message(), "Open mof file failed");
  EXPECT_FALSE(exists(kReg));

  ASSERT_EQ(std::system("rm -rf /tmp/opp && mkdir -p /tmp/opp/stage_tmp/regs/nuvopp.reg"), 0);
  orv::reset_class_parse_state();  // directories are made when the namespace changes
  EXPECT_LT(convert_to_mof("root/cimv2", "NUV_Foo", foo.c_str(), &status), 0);
  EXPECT_EQ(status.rc, 1);
  EXPECT_EQ(message(), "Open reg file failed");
  EXPECT_EQ(read_file(kMofCimv2), "");
}

}  // namespace
