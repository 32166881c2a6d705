// The payload list matched against an adapter's devices: the cases of payloads/ (each
// NAME.xml as the extracted "payload.xml", NAME.case with the devices in and the result
// and pairs out), the tag scanner's rules, and lists no update archive would carry.
// Runs in the sandbox (the list lives at a fixed path under /var/tmp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_copy.h"
#include "case_files.h"
#include "drav_payload.h"
#include "drav_status.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kList[] = "/var/tmp/NUV/Kolta/Package/image/payload.xml";

void put_list(const std::string& text) {
  fs::create_directories(fs::path(kList).parent_path());
  std::ofstream(kList, std::ios::binary) << text;
}

struct Pair {
  std::string path, device;
  bool operator==(const Pair& o) const { return path == o.path && device == o.device; }
};
std::ostream& operator<<(std::ostream& os, const Pair& p) {
  return os << p.path << "|" << p.device;
}

Pair split(const std::string& s) {
  auto bar = s.find('|');
  return {s.substr(0, bar), s.substr(bar + 1)};
}

// Record 0 with the devices an adapter would have found.
PkgRecord& record_with(const std::vector<Pair>& devices) {
  PkgRecord& rec = drav::run().pkgInstance[0];
  std::memset(&rec, 0, sizeof rec);
  for (const Pair& d : devices) {
    orv::copy_field(rec.DFNDeviceIDArray[rec.DFNDeviceIDCount].DFN, d.path);
    orv::copy_field(rec.DFNDeviceIDArray[rec.DFNDeviceIDCount].DeviceID, d.device);
    ++rec.DFNDeviceIDCount;
  }
  return rec;
}

std::vector<Pair> pairs_of(const PkgRecord& rec) {
  std::vector<Pair> out;
  for (int i = 0; i < rec.PayloadDeviceIDCount; ++i)
    out.push_back({rec.PayloadDeviceIDArray[i].PayloadPath, rec.PayloadDeviceIDArray[i].DeviceID});
  return out;
}

TEST(PayloadList, CasesOfThePayloadFolder) {
  std::vector<fs::path> cases = case_files("payloads");
  ASSERT_GE(cases.size(), 7u);
  for (const fs::path& xml : cases) {
    SCOPED_TRACE(xml.filename().string());
    std::ifstream list(xml, std::ios::binary);
    std::stringstream text;
    text << list.rdbuf();
    put_list(text.str());

    std::vector<Pair> devices, want;
    int want_result = -1;
    std::ifstream in(fs::path(xml).replace_extension(".case"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("device ", 0) == 0) devices.push_back(split(line.substr(7)));
      if (line.rfind("pair ", 0) == 0) want.push_back(split(line.substr(5)));
      if (line.rfind("result ", 0) == 0) want_result = std::stoi(line.substr(7));
    }
    PkgRecord& rec = record_with(devices);
    rec.PayloadDeviceIDCount = 77;  // left alone on failure
    EXPECT_EQ(parsePayloadDeviceIDArray(0), want_result);
    if (want_result == 1)
      EXPECT_EQ(pairs_of(rec), want);
    else
      EXPECT_EQ(rec.PayloadDeviceIDCount, 77);
  }
}

TEST(PayloadList, MissingListFailsAndLeavesTheCount) {
  fs::remove(kList);
  PkgRecord& rec = record_with({{"HBA-X", "dev0"}});
  rec.PayloadDeviceIDCount = 3;
  EXPECT_FALSE(parsePayloadDeviceIDArray(0));
  EXPECT_EQ(rec.PayloadDeviceIDCount, 3);
  // No devices: nothing to open, nothing found.
  record_with({});
  EXPECT_TRUE(parsePayloadDeviceIDArray(0));
  EXPECT_EQ(drav::run().pkgInstance[0].PayloadDeviceIDCount, 0);
}

// A payload file name must fit the device's payload path whole: a longer one fails the
// list rather than name another file.
TEST(PayloadList, FileNameFitsThePayloadPathOrFails) {
  for (std::size_t len : {199u, 200u, 1022u}) {
    SCOPED_TRACE(len);
    std::string name(len, 'f');
    put_list("<payload order=\"1\">" + name + "\n<applicability type=\"x\">HBA-X\n</payload>\n");
    PkgRecord& rec = record_with({{"HBA-X", "dev0"}});
    EXPECT_EQ(parsePayloadDeviceIDArray(0), len < 200);
    if (len < 200) {
      EXPECT_EQ(pairs_of(rec), (std::vector<Pair>{{name, "dev0"}}));
    }
  }
}

// Each device kind's scan is logged with the list's path, its matches following on.
TEST(PayloadList, ScanOfEachDeviceKindInTheLog) {
  put_list(
      "<updateConfiguration>\n<payload order=\"1\">fw.bin\n"
      "<applicability type=\"x\">HBA-X</applicability>\n</payload>\n"
      "</updateConfiguration>\n");
  record_with({{"HBA-X", "dev0"}});
  std::remove("/tmp/dravdebug.txt");
  EXPECT_TRUE(parsePayloadDeviceIDArray(0));
  std::ifstream in("/tmp/dravdebug.txt");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find(std::string("Enter parsePayloadDeviceIDArray.\nfilename is ") + kList +
                           "fw.bin\nparsePayloadDeviceIDArray finished.\n"),
            std::string::npos)
      << log.str();
}

// The keywords are compared over a limited number of leading characters only.
TEST(PayloadList, KeywordsComparedOverTheirLeadingCharacters) {
  put_list(
      "<payloads order=\"4\">longer-tag.bin\n"
      "  <applicability type=\"device\">HBA-X</applicability>\n"
      "</payload>\n"
      "<payload orderly=\"1\">no-order.bin\n"
      "  <applicability typ=\"device\">HBA-X</applicability>\n"
      "</payload>\n"
      "<payload   order = '12x'>spaced.bin\n"
      "  <applicabilityX types=\"device\">HBA-X</applicabilityX>\n"
      "</payload>\n");
  PkgRecord& rec = record_with({{"HBA-X", "dev0"}});
  ASSERT_TRUE(parsePayloadDeviceIDArray(0));
  // "payloads", "typ", "types" and "applicabilityX" pass for their keywords; "orderly"
  // does not, so no-order.bin has order 0. longer-tag.bin (order 4) is first, so the
  // three are sorted.
  EXPECT_EQ(pairs_of(rec),
            (std::vector<Pair>{
                {"no-order.bin", "dev0"}, {"longer-tag.bin", "dev0"}, {"spaced.bin", "dev0"}}));
}

TEST(PayloadScanner, TagAttributeAndText) {
  using drav::getProp;
  using drav::getPropValue;
  using drav::getSubProp;
  EXPECT_EQ(getProp("  <  payload order=\"1\">a.bin"), "payload");
  EXPECT_EQ(getProp("no tag"), "");
  EXPECT_EQ(getProp("<>text"), "");
  EXPECT_EQ(getProp(std::string(1024, ' ') + "<late>"), "");
  EXPECT_EQ(getSubProp("<payload   order=\"1\">"), "order");
  EXPECT_EQ(getSubProp("<payload>a.bin"), "");
  EXPECT_EQ(getSubProp("<payload =\"1\">"), "");
  EXPECT_EQ(getPropValue("<payload>a.bin</payload>\r\n"), "a.bin");
  EXPECT_EQ(getPropValue("<payload>a\bb"), "a");
  EXPECT_EQ(getPropValue("<payload>\n"), "");
  EXPECT_EQ(getPropValue("\n<payload>a.bin"), "");
}

TEST(PayloadList, TenThousandPayloadsAndHostileLines) {
  std::string text = "<updateConfiguration>\n";
  for (int i = 0; i < 10000; ++i) {
    text += "  <payload order=\"" + std::to_string(10000 - i) + "\">p" + std::to_string(i) +
            ".bin\n    <applicability type=\"device\">" + (i % 2 ? "HBA-X" : "HBA-Y") +
            "</applicability>\n  </payload>\n";
    if (i % 1000 == 0) text += std::string(5000, '<') + std::string("\x00\xff\n", 3);
  }
  text += "</updateConfiguration>\n";
  put_list(text);
  std::vector<Pair> devices;
  for (int d = 0; d < 50; ++d)
    devices.push_back({d % 2 ? "HBA-X" : "HBA-Y", "dev" + std::to_string(d)});
  PkgRecord& rec = record_with(devices);
  ASSERT_TRUE(parsePayloadDeviceIDArray(0));
  ASSERT_EQ(rec.PayloadDeviceIDCount, 100);
  // The first ten of the device's kind, sorted by their descending orders.
  EXPECT_EQ(pairs_of(rec)[0], (Pair{"p18.bin", "dev0"}));
  EXPECT_EQ(pairs_of(rec)[99], (Pair{"p1.bin", "dev9"}));
}

}  // namespace
