// The registry behind getPkgProviderName and DeployUpdate: a test adapter put in place of
// an install entry is what a package selecting it runs; an empty entry means no adapter.
#include <gtest/gtest.h>

#include <cstring>

#include "bounded_copy.h"
#include "drav_descriptor.h"
#include "drav_run.h"
#include "drav_status.h"
#include "registry.h"

namespace {

int calls;
int called_with;
int test_adapter(int pkgIdx, const struct _CMPIContext*) {
  ++calls;
  called_with = pkgIdx;
  return 7;
}

// Puts fn (the test adapter unless told) in place of one install entry for the life of
// the object.
struct ScopedAdapter {
  explicit ScopedAdapter(const char* entry, PkgInstallFunc fn = test_adapter) : entry(entry) {
    previous = drav::set_install_entry(entry, fn);
  }
  ~ScopedAdapter() { drav::set_install_entry(entry, previous); }
  const char* entry;
  PkgInstallFunc previous;
};

void set_record(int idx, const char* name, const char* category) {
  std::memset(&drav::run().pkgInstance[idx], 0, sizeof drav::run().pkgInstance[idx]);
  orv::copy_field(drav::run().pkgInstance[idx].Name, name);
  orv::copy_field(drav::run().pkgInstance[idx].category, category);
}

TEST(AdapterRegistry, EveryRowNamesAnAdapterWithItsEntry) {
  std::size_t n = 0;
  const drav::SelectionRow* rows = drav::selection_rows(&n);
  ASSERT_EQ(n, 15u);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_NE(rows[i].adapter, nullptr) << i;
    EXPECT_EQ(std::strncmp(rows[i].adapter->entry, "install", 7), 0) << i;
    EXPECT_NE(rows[i].adapter->install, nullptr) << i;
  }
}

TEST(AdapterRegistry, DeployUpdateRunsTheSelectedEntryThroughTheSeam) {
  ScopedAdapter qlogic("installQlgPkg");
  calls = 0;
  // Both spellings of the maker reach the same adapter.
  set_record(3, "Qlogic 8Gb FC", "Fibre");
  EXPECT_EQ(DeployUpdate(3, nullptr), 7);
  set_record(4, "QLogic 16Gb FC", "Fibre");
  EXPECT_EQ(DeployUpdate(4, nullptr), 7);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(called_with, 4);
  EXPECT_EQ(drav::run().pkgInstance[4].InstallFunc, &test_adapter);
}

TEST(AdapterRegistry, EmptyEntryOrNoRowMeansNoAdapter) {
  ScopedAdapter qlogic("installQlgPkg");
  calls = 0;
  // Category rows come first: this Broadcom package selects the LSI adapter, whose entry
  // is empty here.
  ScopedAdapter lsi("installLSIPkg", nullptr);
  set_record(0, "Broadcom NetXtreme", "SAS");
  EXPECT_EQ(DeployUpdate(0, nullptr), -1);
  set_record(1, "Unknown maker", "Other");
  drav::run().pkgInstance[1].InstallFunc = test_adapter;
  EXPECT_EQ(DeployUpdate(1, nullptr), -1);
  EXPECT_EQ(drav::run().pkgInstance[1].InstallFunc, nullptr);
  EXPECT_EQ(DeployUpdate(-1, nullptr), -1);
  EXPECT_EQ(DeployUpdate(drav::kMaxPkgs, nullptr), -1);
  EXPECT_EQ(calls, 0);
}

TEST(AdapterRegistry, UnknownEntryNameChangesNothing) {
  EXPECT_EQ(drav::set_install_entry("installNothing", test_adapter), nullptr);
  EXPECT_EQ(drav::set_install_entry(nullptr, test_adapter), nullptr);
}

}  // namespace
