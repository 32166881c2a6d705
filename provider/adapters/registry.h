// The adapter registry: every vendor adapter listed once, and the selection table that
// picks a package's adapter from its category and name (first matching row wins).
// getPkgProviderName and DeployUpdate reach the adapters only through here.
//
// Adding an adapter: its unit in provider/adapters/, its line in provider/CMakeLists.txt,
// and its install entry in its record in registry.cpp (until then the entry is empty and
// a package that selects it is treated as having no adapter).
#pragma once

#include <cstddef>

#include "drav_status.h"

namespace drav {

struct Adapter {
  const char* unit;        // the adapter unit, e.g. "brocade_update"
  const char* entry;       // its install entry's name, e.g. "installBrocadePkg"
  PkgInstallFunc install;  // empty while the unit is not built in
};

enum class AdapterTest {
  kCategoryIs,               // category equals `category`
  kNameContains,             // Name contains `name` anywhere
  kNameStartsWith,           // Name starts with `name`
  kNameStartsWithCategoryIs  // both of the above
};

struct SelectionRow {
  AdapterTest test;
  const char* name;
  const char* category;
  Adapter* adapter;
};

// The selection table in its order.
const SelectionRow* selection_rows(std::size_t* count);

// The adapter of the first row that the record matches, or null.
const Adapter* select_adapter(const PkgRecord& rec);

// Test seam: puts fn in place of the install entry of the adapter whose entry is named
// `entry` (for every row naming it) and returns the entry it replaced. Unknown names
// change nothing and return null.
PkgInstallFunc set_install_entry(const char* entry, PkgInstallFunc fn);

}  // namespace drav
