// The selection table and the install entries in use.
#include "registry.h"

#include <cstring>
#include <string_view>

#include "bounded_copy.h"

namespace drav {
namespace {

// Category rows come first: a Broadcom package of category "SAS" goes to the LSI adapter.
const SelectionRow rows[] = {
    {AdapterTest::kCategoryIs, nullptr, "UEFI", &esw},
    {AdapterTest::kCategoryIs, nullptr, "ORV", &esw},
    {AdapterTest::kCategoryIs, nullptr, "FPGA", &esw},
    {AdapterTest::kCategoryIs, nullptr, "Diagnostics", &esw},
    {AdapterTest::kCategoryIs, nullptr, "ORV2", &esw},
    {AdapterTest::kCategoryIs, nullptr, "Hard Disk Drive", &lsi},
    {AdapterTest::kCategoryIs, nullptr, "SAS", &lsi},
    {AdapterTest::kCategoryIs, nullptr, "Kortavexa", &lsi},
    {AdapterTest::kNameContains, "Broadcom", nullptr, &broadcom},
    {AdapterTest::kNameStartsWith, "VMware", nullptr, &vmware_esxi},
    {AdapterTest::kNameStartsWithCategoryIs, "Emulex", "Fibre", &emulex_fc},
    {AdapterTest::kNameStartsWith, "Emulex", nullptr, &emulex_cna},
    {AdapterTest::kNameStartsWith, "QLogic", nullptr, &qlogic},
    {AdapterTest::kNameStartsWith, "Qlogic", nullptr, &qlogic},
    {AdapterTest::kNameStartsWith, "Brocade", nullptr, &brocade},
};
constexpr std::size_t kRows = sizeof rows / sizeof rows[0];

bool matches(const SelectionRow& row, std::string_view name, std::string_view category) {
  switch (row.test) {
    case AdapterTest::kCategoryIs:
      return category == row.category;
    case AdapterTest::kNameContains:
      return name.find(row.name) != std::string_view::npos;
    case AdapterTest::kNameStartsWith:
      return name.substr(0, std::strlen(row.name)) == row.name;
    case AdapterTest::kNameStartsWithCategoryIs:
      return name.substr(0, std::strlen(row.name)) == row.name && category == row.category;
  }
  return false;
}

// The adapters in use: a copy of each record the rows name, whose install entry the seam
// may replace. Made on first use, so that it never depends on the order in which the units
// are initialised (a stand-in's constructor may call the seam at load).
struct InUse {
  const Adapter* record;
  Adapter live;
};
struct Table {
  InUse adapters[kRows];
  std::size_t count = 0;
  Table() {
    for (const SelectionRow& row : rows) {
      bool listed = false;
      for (std::size_t i = 0; i < count; ++i) listed = listed || adapters[i].record == row.adapter;
      if (!listed) adapters[count++] = {row.adapter, *row.adapter};
    }
  }
};
Table& in_use() {
  static Table table;
  return table;
}

}  // namespace

const SelectionRow* selection_rows(std::size_t* count) {
  *count = kRows;
  return rows;
}

const Adapter* select_adapter(const PkgRecord& rec) {
  std::string_view name = orv::field_view(rec.Name);
  std::string_view category = orv::field_view(rec.category);
  for (const SelectionRow& row : rows) {
    if (!matches(row, name, category)) continue;
    Table& t = in_use();
    for (std::size_t i = 0; i < t.count; ++i)
      if (t.adapters[i].record == row.adapter) return &t.adapters[i].live;
  }
  return nullptr;
}

PkgInstallFunc set_install_entry(const char* entry, PkgInstallFunc fn) {
  if (!entry) return nullptr;
  Table& t = in_use();
  for (std::size_t i = 0; i < t.count; ++i) {
    Adapter& a = t.adapters[i].live;
    if (std::strcmp(a.entry, entry) == 0) {
      PkgInstallFunc old = a.install;
      a.install = fn;
      return old;
    }
  }
  return nullptr;
}

}  // namespace drav
