// Between the CIM-XML model of the codec and the broker's CMPI objects. Values convert as
// the client library converts them (cmci_convert.h); the broker's own rules are the
// namespaces of paths that name none, and the local paths of its answers.
#pragma once

#include <string>

#include "cimxml_codec.h"
#include "cmpidt.h"
#include "cmpift.h"

namespace cimbroker {

// A native object path for a model path; an empty namespace takes dflt_ns.
// NULL with *error set when a key value cannot be converted.
CMPIObjectPath* to_cmpi_path(const cimxml::ObjectPath& p, const std::string& dflt_ns,
                             std::string* error);

// Adds a model value to an argument list.
bool add_cmpi_arg(CMPIArgs* args, const std::string& name, const cimxml::Value& v,
                  const std::string& dflt_ns, std::string* error);

// The model form of CMPI data, of a path and of an instance (properties
// limited to props when it is not NULL). Paths come without their host, and a key
// without a value comes with an empty one.
cimxml::Value to_model_value(const CMPIData& d);
cimxml::ObjectPath to_model_path(const CMPIObjectPath* op);
cimxml::Instance to_model_instance(const CMPIInstance* inst, const char* const* props);

}  // namespace cimbroker
