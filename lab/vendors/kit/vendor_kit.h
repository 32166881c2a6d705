// Shared pieces of the lab's vendor providers.
//
// Every provider answers by the scenario file "/etc/cim/lab/vendors.conf" (the format of
// orvsim's scenarios: [section], key = value), read afresh at every call so that a test
// can change the answer between two calls. Each provider reads its own section; a missing
// file or section means the provider's defaults. Every call a provider gets is appended
// as one line to its record file, so tests can see what the installer asked for.
#pragma once

#include <string>

#include "cmpidt.h"
#include "cmpift.h"
#include "scenario.h"

namespace labvendor {

// The scenario file; tests write it.
inline constexpr const char kScenarioFile[] = "/etc/cim/lab/vendors.conf";

// The provider's section of the scenario file (empty when there is none).
orvsim::Section scenario_section(const char* name);

const char* chars(const CMPIString* s);
// A string or chars value as text; "<null>" for a null value, "<none>" for another type.
std::string text_of(CMPIData d);
bool is_text(CMPIData d);
// "ns Class" of an object path.
std::string where(const CMPIObjectPath* ref);
// The string key of an object path, empty when absent.
std::string key_text(const CMPIObjectPath* ref, const char* name);

// Appends one line to a record file (serialised across the provider's threads).
void record(const char* file, const std::string& line);

inline CMPIStatus ok() { return CMPIStatus{CMPI_RC_OK, nullptr}; }
// A status with a message made by the broker.
CMPIStatus status(const CMPIBroker* b, CMPIrc rc, const std::string& msg);

// True when path is a directory holding at least one regular file (at any depth).
bool directory_with_files(const std::string& path);

}  // namespace labvendor
