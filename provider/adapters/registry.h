// The adapter registry: every vendor adapter's record, and the selection table that picks
// a package's adapter from its category and name (first matching row wins).
// getPkgProviderName and DeployUpdate reach the adapters only through here.
//
// Adding an adapter touches its own unit and three lists, one line (or row) each:
//  1. its unit adapters/NAME_update.cpp defines its record, `const Adapter NAME = {...}`
//     in namespace drav, and keeps its tables and its own steps there;
//  2. its `extern const Adapter NAME;` below;
//  3. its selection rows in the table in registry.cpp, where its place decides which
//     packages it gets;
//  4. its unit in DRAV_ADAPTER_SOURCES (provider/CMakeLists.txt).
#pragma once

#include <cstddef>

#include "drav_status.h"

namespace drav {

// One vendor adapter, as the registry, the run and the tests know it.
struct Adapter {
  // The install entry's name, by which the test seam below and the lab's stand-in
  // adapter put another entry in its place. Contract: the lab's adapter log records it.
  const char* entry;
  // Installs the package at pkgIdx; 0 installed, non-zero not (C interface).
  PkgInstallFunc install;
  // An inventory adapter's device inventory: fills the package's DFNDeviceIDArray with
  // the devices of its family (null for the adapters without one).
  void (*inventory)(int pkgIdx, const struct _CMPIContext* ctx);
};

// The adapters, each defined in its unit.
extern const Adapter esw;          // esw_update.cpp: controller firmware
extern const Adapter lsi;          // facade_update.cpp: LSI, whole package
extern const Adapter broadcom;     // facade_update.cpp: Broadcom, whole package
extern const Adapter vmware_esxi;  // vmware_esxi_update.cpp: hypervisor bundles
extern const Adapter emulex_fc;    // emulex_update.cpp: Emulex FC ports
extern const Adapter emulex_cna;   // emulex_update.cpp: Emulex CNA ports
extern const Adapter qlogic;       // qlogic_update.cpp: QLogic FC ports
extern const Adapter brocade;      // brocade_update.cpp: Brocade FC ports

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
  const Adapter* adapter;
};

// The selection table in its order.
const SelectionRow* selection_rows(std::size_t* count);

// The adapter of the first row that the record matches, or null. Its install entry is
// the record's, or what the seam put in its place.
const Adapter* select_adapter(const PkgRecord& rec);

// Test seam: puts fn in place of the install entry of the adapter whose entry is named
// `entry` (for every row naming it) and returns the entry it replaced. Unknown names
// change nothing and return null.
PkgInstallFunc set_install_entry(const char* entry, PkgInstallFunc fn);

}  // namespace drav
