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

#include "registration.h"
#include "staging.h"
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
  EXPECT_NE(
      log.find("porpulate_orv_reposity: enter,  node_num 1, schema_path is /tmp/opp/stage_tmp/\n"),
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

// The broker's saved stage: var/lib/sfcb/stage/{mofs/nuv/orv0,regs} in a gzip tar.
void make_saved_archive() {
  fs::path src = "/tmp/saved";
  fs::remove_all(src);
  spit(src / "var/lib/sfcb/stage/mofs/nuv/orv0/cimv2/cimv2.mof", "class CIM_Fan {};\n");
  spit(src / "var/lib/sfcb/stage/regs/nuvopp.reg", kRegs);
  ASSERT_EQ(std::system("tar -czf /bootbank/cimstgc.tgz -C /tmp/saved var"), 0);
  fs::remove_all(src);
}

TEST_F(Staging, RestagesFromTheSavedArchive) {
  for (int nodes : {1, 2, 3}) {
    SCOPED_TRACE(nodes);
    SetUp();
    make_saved_archive();
    ASSERT_EQ(porpulate_orv_reposity(nodes, nullptr), 0);
    std::string cimv2, interop;
    for (int i = 0; i < nodes; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_EQ(slurp("/tmp/opp/stage/mofs/nuv/orv" + n + "/cimv2/cimv2.mof"),
                "class CIM_Fan {};\n");
      cimv2 += " nuv/orv" + n + "/cimv2";
      interop += " nuv/orv" + n + "/interop";
    }
    EXPECT_FALSE(fs::exists("/tmp/opp/stage/mofs/nuv/orv" + std::to_string(nodes)));
    std::string reg = slurp("/tmp/opp/stage/regs/nuvopp.reg");
    EXPECT_NE(reg.find("   namespace:" + cimv2 + "\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find("   namespace:" + interop + "\n"), std::string::npos) << reg;
    EXPECT_NE(reg.find("   namespace: nuv/orv0/vendor\n"), std::string::npos) << reg;
    EXPECT_FALSE(fs::exists("/tmp/opp_work"));
    EXPECT_TRUE(fs::exists("/bootbank/cimstgc.tgz"));
    EXPECT_NE(slurp(orv::kDiagLogFile).find("schema_path is (null)"), std::string::npos);
  }
}

// Puts logging stand-ins for the shell's tools first on PATH: each records its name and
// arguments (as the shell hands them over, globs expanded) and runs the real tool.
class CommandLog {
 public:
  static constexpr const char* kDir = "/tmp/stage-bin";
  static constexpr const char* kLog = "/tmp/stage-commands.log";
  CommandLog() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin") {
    fs::remove_all(kDir);
    fs::create_directories(kDir);
    for (const char* tool : {"mkdir", "cp", "tar", "rm"}) {
      const std::string real = find(tool);
      const fs::path w = fs::path(kDir) / tool;
      spit(w, std::string("#!/bin/sh\necho \"") + tool + " $*\" >> " + kLog + "\nexec " + real +
                  " \"$@\"\n");
      fs::permissions(w, fs::perms::owner_all);
    }
    fs::remove(kLog);
    ::setenv("PATH", (std::string(kDir) + ":" + old_path_).c_str(), 1);
  }
  ~CommandLog() { ::setenv("PATH", old_path_.c_str(), 1); }
  std::string text() const { return slurp(kLog); }

 private:
  std::string find(const char* tool) const {
    std::string dirs = old_path_;
    for (std::size_t b = 0; b <= dirs.size();) {
      std::size_t e = dirs.find(':', b);
      if (e == std::string::npos) e = dirs.size();
      fs::path p = fs::path(dirs.substr(b, e - b)) / tool;
      if (::access(p.c_str(), X_OK) == 0) return p;
      b = e + 1;
    }
    return tool;
  }
  std::string old_path_;
};

TEST_F(Staging, ShellCommandsAsFormed) {
  {
    make_converted_tree("/tmp/opp/stage_tmp");
    CommandLog log;
    ASSERT_EQ(porpulate_orv_reposity(2, orv::kStageTmpDir), 0);
    // The working trees are made, checked and removed without the shell.
    EXPECT_EQ(
        log.text(),
        "mkdir -p /tmp/opp/stage/mofs/nuv/orv0\n"
        "mkdir -p /tmp/opp/stage/mofs/nuv/orv1\n"
        "cp -rf /tmp/opp/stage_tmp//mofs/nuv/orv0/cimv2 /tmp/opp/stage_tmp//mofs/nuv/orv0/interop "
        "/tmp/opp/stage/mofs/nuv/orv0\n"
        "cp -rf /tmp/opp/stage_tmp//mofs/nuv/orv0/cimv2 /tmp/opp/stage_tmp//mofs/nuv/orv0/interop "
        "/tmp/opp/stage/mofs/nuv/orv1\n"
        "cp -rf /tmp/opp/stage_tmp//regs /tmp/opp/stage/\n");
    EXPECT_FALSE(fs::exists("/tmp/opp_work"));
    EXPECT_FALSE(fs::exists("/tmp/opp/stage_tmp"));
  }
  {
    SetUp();
    make_saved_archive();
    CommandLog log;
    ASSERT_EQ(porpulate_orv_reposity(1, nullptr), 0);
    EXPECT_EQ(log.text(),
              "tar -zxf /bootbank/cimstgc.tgz -C /tmp/opp_work/\n"
              "mkdir -p /tmp/opp/stage/mofs/nuv/orv0\n"
              "cp -rf /tmp/opp_work//var/lib/sfcb/stage/mofs/nuv/orv0/cimv2 "
              "/tmp/opp/stage/mofs/nuv/orv0\n"
              "cp -rf /tmp/opp_work/var/lib/sfcb/stage/regs /tmp/opp/stage/\n");
  }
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

  // No node at all: a stage without MOF trees and with empty namespace lines.
  make_converted_tree("/tmp/opp/stage_tmp");
  EXPECT_EQ(porpulate_orv_reposity(0, orv::kStageTmpDir), -1);
  EXPECT_FALSE(fs::exists("/tmp/opp/stage"));
  EXPECT_FALSE(fs::exists("/tmp/opp/stage_tmp"));
}

}  // namespace
