// Registration entries and staging; runs inside lab/sandbox (private /tmp, /bootbank).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "class_parse_reg.h"
#include "diag_log.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string entry(const char* ns, const char* cn, bool assoc) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  write_reg_file(f, ns, cn, assoc);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

const std::string kRegs = entry("nuv/orv0/cimv2", "CIM_Fan", false) +
                          entry("nuv/orv0/interop", "CIM_ElementSoftwareIdentity", true) +
                          entry("nuv/orv0/vendor", "NUV_Foo", false);

// A converted tree as the conversion leaves it under a schema path.
void make_converted_tree(const fs::path& root) {
  spit(root / "mofs/nuv/orv0/cimv2/cimv2.mof", "class CIM_Fan {};\n");
  spit(root / "mofs/nuv/orv0/interop/interop.mof", "class CIM_ElementSoftwareIdentity {};\n");
  spit(root / "regs/nuvopp.reg", kRegs);
}

class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all("/tmp/opp");
    fs::remove_all("/tmp/opp_work");
    fs::remove("/bootbank/cimstgc.tgz");
    std::ofstream(orv::kDiagLogFlag).close();
    fs::remove(orv::kDiagLogFile);
  }
};

TEST(RegistrationEntry, SixLinesByteForByte) {
  EXPECT_EQ(entry("nuv/orv0/cimv2", "CIM_Fan", false),
            "[CIM_Fan]\n"
            "   provider: NUVOPP\n"
            "   location: orvpassthru\n"
            "   type: instance method\n"
            "   group: orvpassthru\n"
            "   namespace: nuv/orv0/cimv2\n");
  EXPECT_EQ(entry("nuv/orv0/interop", "CIM_ElementSoftwareIdentity", true),
            "[CIM_ElementSoftwareIdentity]\n"
            "   provider: NUVOPP\n"
            "   location: orvpassthru\n"
            "   type: association instance method\n"
            "   group: orvpassthru\n"
            "   namespace: nuv/orv0/interop\n");
}

TEST(MkdirP, CreatesMissingComponentsAndReportsFailures) {
  fs::remove_all("/tmp/mk");
  EXPECT_EQ(mkdir_p("/tmp/mk/a/b/c/"), 0);
  EXPECT_TRUE(fs::is_directory("/tmp/mk/a/b/c"));
  EXPECT_EQ(mkdir_p("/tmp/mk/a/b/c"), 0);  // all there already
  spit("/tmp/mk/file", "x");
  EXPECT_EQ(mkdir_p("/tmp/mk/file/sub"), -1);
  EXPECT_EQ(mkdir_p(("/tmp/mk/" + std::string(300, 'n')).c_str()), -1);
}

TEST_F(Staging, OneNodeFromAConversionKeepsSingleNamespaces) {
  make_converted_tree("/tmp/opp/stage_tmp");
  ASSERT_EQ(porpulate_orv_reposity(1, orv::kStageTmpDir), 0);
  EXPECT_EQ(slurp("/tmp/opp/stage/mofs/nuv/orv0/cimv2/cimv2.mof"), "class CIM_Fan {};\n");
  EXPECT_TRUE(fs::exists("/tmp/opp/stage/mofs/nuv/orv0/interop/interop.mof"));
  EXPECT_FALSE(fs::exists("/tmp/opp/stage/mofs/nuv/orv1"));
  EXPECT_EQ(slurp("/tmp/opp/stage/regs/nuvopp.reg"), kRegs);
  EXPECT_FALSE(fs::exists("/tmp/opp/stage/regs/nuvopp.reg.tmp"));
  // The working trees are gone, the stage stays.
  EXPECT_FALSE(fs::exists("/tmp/opp/stage_tmp"));
  EXPECT_FALSE(fs::exists("/tmp/opp_work"));
  std::string log = slurp(orv::kDiagLogFile);
  EXPECT_NE(log.find("porpulate_orv_reposity: enter,  node_num 1, schema_path is /tmp/opp/stage_tmp/\n"),
            std::string::npos);
  EXPECT_NE(log.find("porpulate_orv_reposity: exit\n"), std::string::npos);
}

TEST_F(Staging, ThreeNodesGetThreeTreesAndEveryNamespaceInNodeOrder) {
  make_converted_tree("/tmp/opp/stage_tmp");
  ASSERT_EQ(porpulate_orv_reposity(3, orv::kStageTmpDir), 0);
  for (int i = 0; i < 3; ++i) {
    fs::path d = "/tmp/opp/stage/mofs/nuv/orv" + std::to_string(i);
    EXPECT_EQ(slurp(d / "cimv2/cimv2.mof"), "class CIM_Fan {};\n") << d;
    EXPECT_TRUE(fs::exists(d / "interop/interop.mof")) << d;
  }
  std::string reg = slurp("/tmp/opp/stage/regs/nuvopp.reg");
  EXPECT_EQ(reg,
            "[CIM_Fan]\n   provider: NUVOPP\n   location: orvpassthru\n   type: instance method\n"
            "   group: orvpassthru\n"
            "   namespace: nuv/orv0/cimv2 nuv/orv1/cimv2 nuv/orv2/cimv2\n"
            "[CIM_ElementSoftwareIdentity]\n   provider: NUVOPP\n   location: orvpassthru\n"
            "   type: association instance method\n   group: orvpassthru\n"
            "   namespace: nuv/orv0/interop nuv/orv1/interop nuv/orv2/interop\n"
            "[NUV_Foo]\n   provider: NUVOPP\n   location: orvpassthru\n   type: instance method\n"
            "   group: orvpassthru\n"
            "   namespace: nuv/orv0/vendor\n");
}

TEST_F(Staging, RegistrationWithoutNamespaceLinesIsCopiedUnchanged) {
  make_converted_tree("/tmp/opp/stage_tmp");
  spit("/tmp/opp/stage_tmp/regs/nuvopp.reg", "[X]\n   provider: NUVOPP\n");
  ASSERT_EQ(porpulate_orv_reposity(2, orv::kStageTmpDir), 0);
  EXPECT_EQ(slurp("/tmp/opp/stage/regs/nuvopp.reg"), "[X]\n   provider: NUVOPP\n");
}

TEST_F(Staging, RestagesFromTheSavedArchive) {
  // The broker's saved stage: var/lib/sfcb/stage/{mofs/nuv/orv0,regs} in a gzip tar.
  fs::path src = "/tmp/saved";
  fs::remove_all(src);
  spit(src / "var/lib/sfcb/stage/mofs/nuv/orv0/cimv2/cimv2.mof", "class CIM_Fan {};\n");
  spit(src / "var/lib/sfcb/stage/regs/nuvopp.reg", kRegs);
  ASSERT_EQ(std::system("tar -czf /bootbank/cimstgc.tgz -C /tmp/saved var"), 0);

  ASSERT_EQ(porpulate_orv_reposity(2, nullptr), 0);
  EXPECT_EQ(slurp("/tmp/opp/stage/mofs/nuv/orv1/cimv2/cimv2.mof"), "class CIM_Fan {};\n");
  std::string reg = slurp("/tmp/opp/stage/regs/nuvopp.reg");
  EXPECT_NE(reg.find("   namespace: nuv/orv0/cimv2 nuv/orv1/cimv2\n"), std::string::npos) << reg;
  EXPECT_NE(reg.find("   namespace: nuv/orv0/interop nuv/orv1/interop\n"), std::string::npos);
  EXPECT_FALSE(fs::exists("/tmp/opp_work"));
  EXPECT_TRUE(fs::exists("/bootbank/cimstgc.tgz"));
  EXPECT_NE(slurp(orv::kDiagLogFile).find("schema_path is (null)"), std::string::npos);
}

TEST_F(Staging, FailuresLeaveNoHalfBuiltStage) {
  // No saved archive.
  EXPECT_EQ(porpulate_orv_reposity(1, nullptr), -1);
  EXPECT_FALSE(fs::exists("/tmp/opp/stage"));
  EXPECT_FALSE(fs::exists("/tmp/opp_work"));

  // An archive without the registration file.
  fs::remove_all("/tmp/saved");
  spit("/tmp/saved/var/lib/sfcb/stage/mofs/nuv/orv0/a/a.mof", "x");
  ASSERT_EQ(std::system("tar -czf /bootbank/cimstgc.tgz -C /tmp/saved var"), 0);
  EXPECT_EQ(porpulate_orv_reposity(1, nullptr), -1);
  EXPECT_FALSE(fs::exists("/tmp/opp/stage"));

  // A copy that fails: the conversion left no MOF tree.
  spit("/tmp/opp/stage_tmp/regs/nuvopp.reg", kRegs);
  EXPECT_EQ(porpulate_orv_reposity(2, orv::kStageTmpDir), -1);
  EXPECT_FALSE(fs::exists("/tmp/opp/stage"));
  EXPECT_FALSE(fs::exists("/tmp/opp/stage_tmp"));

  // A registration copy that fails.
  spit("/tmp/opp/stage_tmp/mofs/nuv/orv0/cimv2/cimv2.mof", "x");
  EXPECT_EQ(porpulate_orv_reposity(1, orv::kStageTmpDir), -1);
  EXPECT_FALSE(fs::exists("/tmp/opp/stage"));
}

}  // namespace
