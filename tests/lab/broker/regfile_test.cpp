// Registration files: what is taken, what is refused, and that one bad
// entry costs nothing but itself.

#include <gtest/gtest.h>

#include "regfile.h"

using cimbroker::Registration;
using cimbroker::RegProblem;

namespace {

struct Parsed {
  std::vector<Registration> regs;
  std::vector<RegProblem> problems;
};

Parsed parse(const std::string& text) {
  Parsed p;
  cimbroker::parse_registrations(text, p.regs, p.problems);
  return p;
}

TEST(RegFile, ReadsEntriesWithGroupsNamespaceListsAndCrLf) {
  Parsed p = parse(
      "# staged schema\r\n"
      "[NUV_Concrete]\r\n"
      "   provider: NUVOPP\r\n"
      "   location: orvpassthru\r\n"
      "   type: association instance method\r\n"
      "   group: orvpassthru\r\n"
      "   namespace: nuv/orv0/cimv2 nuv/orv1/cimv2\r\n"
      "\n"
      "[KOLTA_VMpkgInstallationService]\n"
      "   provider: NUV_VMWarePackageInstallationProvider\n"
      "   location: dravinstaller\n"
      "   type: instance method\n"
      "   namespace: /drav/cimv2\n"
      "   unload: never\n");
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.regs.size(), 2u);
  const Registration& a = p.regs[0];
  EXPECT_EQ(a.class_name, "NUV_Concrete");
  EXPECT_EQ(a.provider, "NUVOPP");
  EXPECT_EQ(a.location, "orvpassthru");
  EXPECT_EQ(a.group, "orvpassthru");
  EXPECT_EQ(a.types, cimbroker::kAssociation | cimbroker::kInstance | cimbroker::kMethod);
  EXPECT_EQ(a.namespaces, (std::vector<std::string>{"nuv/orv0/cimv2", "nuv/orv1/cimv2"}));
  EXPECT_EQ(a.line, 2);
  EXPECT_EQ(p.regs[1].namespaces, std::vector<std::string>{"drav/cimv2"});  // leading '/' dropped
}

TEST(RegFile, RefusesBadEntriesAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string entry;
    const char* problem;
  } cases[] = {
      {"missing location", "[A_B]\n provider: P\n type: instance\n namespace: root/x\n",
       "no location"},
      {"missing namespace", "[A_B]\n provider: P\n location: l\n type: method\n", "no namespace"},
      {"path in location",
       "[A_B]\n provider: P\n location: ../../tmp/evil\n type: method\n namespace: n\n",
       "bad location"},
      {"shell text in provider",
       "[A_B]\n provider: P;rm\n location: l\n type: method\n namespace: n\n", "bad provider"},
      {"dots in namespace",
       "[A_B]\n provider: P\n location: l\n type: method\n namespace: root/../x\n",
       "bad namespace"},
      {"unknown type", "[A_B]\n provider: P\n location: l\n type: instance magic\n namespace: n\n",
       "unknown provider type"},
      {"bad class name", "[A B]\n provider: P\n location: l\n type: method\n namespace: n\n",
       "bad class name"},
      {"no colon", "[A_B]\n provider P\n location: l\n type: method\n namespace: n\n",
       "key: value"},
      {"unclosed header", "[A_B\n provider: P\n location: l\n type: method\n namespace: n\n",
       "bad entry header"},
      {"overlong line",
       ("[A_B]\n provider: P\n location: l\n type: method\n namespace: " + std::string(5000, 'n') +
        "\n"),
       "too long"},
  };
  const std::string good =
      "[Good_One]\n provider: G\n location: good\n type: method\n namespace: root/lab\n";
  for (const auto& c : cases) {
    std::string text = good + c.entry + good;
    Parsed p = parse(text);
    ASSERT_FALSE(p.problems.empty()) << c.what;
    EXPECT_NE(p.problems[0].message.find(c.problem), std::string::npos)
        << c.what << ": " << p.problems[0].message;
    EXPECT_EQ(p.problems[0].line > 5, true) << c.what;  // points into the bad entry
    ASSERT_EQ(p.regs.size(), 2u) << c.what;
    EXPECT_EQ(p.regs[0].class_name, "Good_One");
    EXPECT_EQ(p.regs[1].class_name, "Good_One");
  }
}

TEST(RegFile, KeysOutsideEntriesAndNulBytes) {
  Parsed p = parse(std::string(
      " provider: X\n[A_B]\n provider: P\n location: l\0x\n type: method\n namespace: n\n", 72));
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_NE(p.problems[0].message.find("outside an entry"), std::string::npos);
  EXPECT_NE(p.problems[1].message.find("NUL"), std::string::npos);
  EXPECT_TRUE(p.regs.empty());
  EXPECT_TRUE(parse("").regs.empty());
}

}  // namespace
