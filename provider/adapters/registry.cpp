// The adapter records and the selection table.
#include "registry.h"

#include <cstring>
#include <string_view>

#include "adapters.h"
#include "bounded_copy.h"

namespace drav {
namespace {

Adapter esw = {"esw_update", "installESWPkg", installESWPkg};
Adapter lsi = {"facade_update", "installLSIPkg", installLSIPkg};
Adapter broadcom = {"facade_update", "installBroadcomPkg", installBroadcomPkg};
Adapter vmware = {"vmware_esxi_update", "installVMPkg", installVMPkg};
Adapter emulex_fc = {"emulex_update", "installElxFCPkg", installElxFCPkg};
Adapter emulex_cna = {"emulex_update", "installElxCNAPkg", installElxCNAPkg};
Adapter qlogic = {"qlogic_update", "installQlgPkg", installQlgPkg};
Adapter brocade = {"brocade_update", "installBrocadePkg", installBrocadePkg};

Adapter* const adapters[] = {&esw,       &lsi,        &broadcom, &vmware,
                             &emulex_fc, &emulex_cna, &qlogic,   &brocade};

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
    {AdapterTest::kNameStartsWith, "VMware", nullptr, &vmware},
    {AdapterTest::kNameStartsWithCategoryIs, "Emulex", "Fibre", &emulex_fc},
    {AdapterTest::kNameStartsWith, "Emulex", nullptr, &emulex_cna},
    {AdapterTest::kNameStartsWith, "QLogic", nullptr, &qlogic},
    {AdapterTest::kNameStartsWith, "Qlogic", nullptr, &qlogic},
    {AdapterTest::kNameStartsWith, "Brocade", nullptr, &brocade},
};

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

}  // namespace

const SelectionRow* selection_rows(std::size_t* count) {
  *count = sizeof rows / sizeof rows[0];
  return rows;
}

const Adapter* select_adapter(const PkgRecord& rec) {
  std::string_view name = orv::field_view(rec.Name);
  std::string_view category = orv::field_view(rec.category);
  for (const SelectionRow& row : rows)
    if (matches(row, name, category)) return row.adapter;
  return nullptr;
}

PkgInstallFunc set_install_entry(const char* entry, PkgInstallFunc fn) {
  for (Adapter* a : adapters) {
    if (entry && std::strcmp(a->entry, entry) == 0) {
      PkgInstallFunc old = a->install;
      a->install = fn;
      return old;
    }
  }
  return nullptr;
}

}  // namespace drav
