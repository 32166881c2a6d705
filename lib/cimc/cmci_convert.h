// Conversion between the CIM-XML model (cimxml_codec.h) and the native CMPI objects.
//
// to_native_* results are new objects owned by the caller (CMRelease them); a CMPIData
// made by to_native_data holds new objects too (release_native_data). Values whose text
// does not fit their type are refused with a message.
#pragma once

#include <string>

#include "cimxml_codec.h"
#include "cmpidt.h"
#include "cmpift.h"

namespace cimc {

CMPIType native_type(cimxml::Type t, bool array);

bool to_native_data(const cimxml::Value& v, CMPIData& out, std::string* error);
void release_native_data(CMPIData& d);

// A path; its namespace is p.ns, or ns_default when p has none.
CMPIObjectPath* to_native_path(const cimxml::ObjectPath& p, const std::string& ns_default,
                               std::string* error);
CMPIInstance* to_native_instance(const cimxml::Instance& inst, const cimxml::ObjectPath& path,
                                 const std::string& ns_default, std::string* error);

bool from_native_data(const CMPIData& d, cimxml::Value& out, std::string* error);
bool from_native_path(const CMPIObjectPath* op, cimxml::ObjectPath& out, std::string* error);
bool from_native_instance(const CMPIInstance* inst, cimxml::Instance& out, std::string* error);

}  // namespace cimc
