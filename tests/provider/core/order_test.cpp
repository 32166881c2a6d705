// Installation order: one table of requests (identification code, OrderFlag after the
// descriptor, prerequisites, supersedes) with the order and values they must give, and
// the log lines the support staff read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bounded_copy.h"
#include "drav_order.h"
#include "drav_status.h"

namespace {

// One row of a test table, kept short so that a case can be read at a glance. The code is only a
// pointer, so the text behind it must live as long as the row; supersedes defaults to the text
// initPkgInstall stores when there is none.
struct Pkg {
  const char* code;
  int flag;
  std::vector<std::string> prereqs;
  const char* supersedes = "No supersedes";
};

struct Case {
  const char* what;
  std::vector<Pkg> table;
  std::vector<std::string> order;  // codes in installation order
  // Left empty when a case checks only the order, as the cycle does.
  std::vector<int> flags;          // OrderFlag of each record afterwards
};

// Replaces the global table with the given rows. The memset also sets PreReqCount to zero, which
// the append below relies on. A table may have at most kMaxPkgs rows, and a row no more
// prerequisites than preReq holds.
void make_table(const std::vector<Pkg>& table) {
  std::memset(drav::run().pkgInstance, 0, sizeof drav::run().pkgInstance);
  drav::run().pkgnum = static_cast<int32_t>(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    PkgRecord& rec = drav::run().pkgInstance[i];
    orv::copy_field(rec.identificationCode, table[i].code);
    orv::copy_field(rec.Name, std::string("name-") + table[i].code);
    orv::copy_field(rec.supersedes, table[i].supersedes);
    rec.OrderFlag = table[i].flag;
    for (const std::string& p : table[i].prereqs) orv::copy_field(rec.preReq[rec.PreReqCount++], p);
  }
}

TEST(OrderPkgInstallation, TableOfRequests) {
  // Lower values install first, and equal values go by highest index. A prerequisite drops to one
  // below its package: with A at 300 needing B at 350, B becomes 299. If two packages need Q, the
  // lower one counts, so 250 gives 249. What a prerequisite supersedes joins the package's list,
  // so D is lowered to 299 like B and precedes it by index. A missing prerequisite sets the
  // package to 999.
  const Case cases[] = {
      {"by priority",
       {{"A", 250, {}}, {"B", 300, {}}, {"C", 350, {}}},
       {"A", "B", "C"},
       {250, 300, 350}},
      {"equal values: highest index first",
       {{"A", 300, {}}, {"B", 300, {}}, {"C", 300, {}}},
       {"C", "B", "A"},
       {300, 300, 300}},
      {"prerequisite of higher value", {{"A", 300, {"B"}}, {"B", 350, {}}}, {"B", "A"}, {300, 299}},
      {"chain in table order A, B, C",
       {{"A", 300, {"B"}}, {"B", 300, {"C"}}, {"C", 300, {}}},
       {"C", "B", "A"},
       {300, 299, 298}},
      // One pass alone would give B before C here.
      {"chain in table order C, B, A",
       {{"C", 300, {}}, {"B", 300, {"C"}}, {"A", 300, {"B"}}},
       {"C", "B", "A"},
       {298, 299, 300}},
      // One pass alone would leave Q at 299, after Y.
      {"a prerequisite of two packages",
       {{"Y", 250, {"Q"}}, {"X", 300, {"Q"}}, {"Q", 350, {}}},
       {"Q", "Y", "X"},
       {250, 300, 249}},
      {"missing prerequisite sorts last but before the unsupported",
       {{"A", 300, {"NOPE"}}, {"B", 1001, {}}, {"C", 350, {}}},
       {"C", "A", "B"},
       {999, 1001, 350}},
      {"supersedes appended and lowered when present",
       {{"A", 300, {"B"}}, {"B", 350, {}, "D"}, {"D", 400, {}}},
       {"D", "B", "A"},
       {300, 299, 299}},
      {"supersedes appended but absent",
       {{"A", 300, {"B"}}, {"B", 350, {}, "D"}},
       {"B", "A"},
       {999, 299}},
      {"self-prerequisite lowers its own value once",
       {{"A", 300, {"A"}}, {"B", 299, {}}},
       {"B", "A"},
       {299, 299}},
      {"cycle ends", {{"A", 300, {"B"}}, {"B", 300, {"A"}}, {"C", 100, {}}}, {"C", "A", "B"}, {}},
      {"a full list of five gets no supersedes",
       {{"A", 300, {"B", "C", "D", "E", "F"}},
        {"B", 300, {}, "G"},
        {"C", 300, {}},
        {"D", 300, {}},
        {"E", 300, {}},
        {"F", 300, {}},
        {"G", 300, {}}},
       {"F", "E", "D", "C", "B", "G", "A"},
       {300, 299, 299, 299, 299, 299, 300}},
      // 1001 - 1 would be 1000, "do not install": B would be dropped without a word.
      {"prerequisite of an unsupported package keeps its value",
       {{"A", 1001, {"B"}}, {"B", 300, {}}, {"C", 1001, {"C"}}},
       {"B", "C", "A"},
       {1001, 300, 1001}},
      {"identities compare case and whole text",
       {{"A", 300, {"b"}}, {"B", 250, {}}, {"b_x", 200, {}}},
       {"b_x", "B", "A"},
       {999, 250, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make_table(c.table);
    OrderPkgInstallation();
    std::vector<std::string> got;
    // PkgSeq maps a position in the installation order to an index in the table; the records
    // themselves are not moved, which is why the flags below are read in table order.
    for (int m = 0; m < drav::run().pkgnum; ++m)
      got.push_back(drav::run().pkgInstance[drav::run().PkgSeq[m]].identificationCode);
    EXPECT_EQ(got, c.order);
    if (!c.flags.empty()) {
      std::vector<int> flags;
      for (int i = 0; i < drav::run().pkgnum; ++i)
        flags.push_back(drav::run().pkgInstance[i].OrderFlag);
      EXPECT_EQ(flags, c.flags);
    }
  }
}

TEST(OrderPkgInstallation, EveryPrerequisiteBeforeItsPackage) {
  // Chains of every length up to the table's size, each prerequisite standing before
  // its package in the table.
  for (int n = 1; n <= drav::kMaxPkgs; ++n) {
    std::vector<Pkg> table;
    std::vector<std::string> codes;
    // The codes are completed before the rows are built, because each row keeps a c_str() pointer
    // that a growing vector could invalidate.
    for (int i = 0; i < n; ++i) codes.push_back("P" + std::to_string(i));
    for (int i = 0; i < n; ++i)
      table.push_back(
          {codes[i].c_str(), 300,
           i > 0 ? std::vector<std::string>{codes[i - 1]} : std::vector<std::string>{}});
    make_table(table);
    OrderPkgInstallation();
    for (int m = 0; m < n; ++m) EXPECT_EQ(drav::run().PkgSeq[m], m) << "n=" << n;
  }
}

TEST(OrderPkgInstallation, LogLines) {
  // Starts with no log, so the lines found below were written by this one call.
  std::remove("/tmp/dravdebug.txt");
  // Z and D are not in the table, so A goes to 999. B still ends at 299, one below A's original
  // 300, and is installed first.
  make_table({{"A", 300, {"B", "Z"}}, {"B", 350, {}, "D"}});
  OrderPkgInstallation();
  std::ifstream in("/tmp/dravdebug.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string log = ss.str();
  // Each text must occur somewhere in the log, character for character; apart from the last one,
  // which spans both packages, their order is not checked.
  for (const char* want :
       {"Enter OrderPkgInstallation.\n", " require to install Prereq Package B\n",
        "Prereq Package is found in xml list.\n",
        "There is supersedes info for the prereq Package.\n", "Prereq is not found in xml list.\n",
        "A: Order Flag is 999\n", "B: Order Flag is 299\n", "ee0:\n", "mm0:\n", "xx1:\n",
        "Pakage installation sequence:--1:name-B\n--0:name-A\n"})
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
}

}  // namespace
