#include "convert.h"

#include <strings.h>

#include "cmci_convert.h"
#include "cmpimacs.h"

namespace cimbroker {

using cimxml::Type;

namespace {

// A path without a namespace of its own lies in the namespace of what holds it, and so do
// the references among its keys.
void fill_namespaces(cimxml::ObjectPath& p, const std::string& ns) {
  if (p.ns.empty()) p.ns = ns;
  for (auto& k : p.keys)
    for (auto& r : k.value.ref) fill_namespaces(r, p.ns);
}

std::string string_of(CMPIString* s) {
  const char* c = s ? CMGetCharPtr(s) : nullptr;
  return c ? c : "";
}

bool wanted(const char* const* props, const std::string& name) {
  if (!props) return true;
  for (const char* const* p = props; *p; ++p)
    if (strcasecmp(*p, name.c_str()) == 0) return true;
  return false;
}

}  // namespace

CMPIObjectPath* to_cmpi_path(const cimxml::ObjectPath& p, const std::string& dflt_ns,
                             std::string* error) {
  cimxml::ObjectPath local = p;
  fill_namespaces(local, dflt_ns);
  return cimc::to_native_path(local, dflt_ns, error);
}

bool add_cmpi_arg(CMPIArgs* args, const std::string& name, const cimxml::Value& v,
                  const std::string& dflt_ns, std::string* error) {
  cimxml::Value local = v;
  for (auto& r : local.ref) fill_namespaces(r, dflt_ns);
  CMPIData d;
  if (!cimc::to_native_data(local, d, error)) return false;
  CMAddArg(args, name.c_str(), (d.state & CMPI_nullValue) ? nullptr : &d.value, d.type);
  cimc::release_native_data(d);
  return true;
}

cimxml::Value to_model_value(const CMPIData& d) {
  const bool array = (d.type & CMPI_ARRAY) != 0;
  if ((d.type & ~CMPI_ARRAY) == CMPI_ref) {
    // References travel as local paths (to_model_path); arrays of them do not travel here.
    if (d.state & CMPI_nullValue) return cimxml::Value::null_of(Type::Reference, array);
    if (array) return cimxml::Value::null_of(Type::String, true);
    return d.value.ref ? cimxml::Value::reference(to_model_path(d.value.ref))
                       : cimxml::Value::null_of(Type::Reference);
  }
  // What CIM-XML cannot carry (embedded objects, pointers) travels as a null string.
  cimxml::Value v;
  if (!cimc::from_native_data(d, v, nullptr)) return cimxml::Value::null_of(Type::String, array);
  return v;
}

cimxml::ObjectPath to_model_path(const CMPIObjectPath* op) {
  cimxml::ObjectPath p;
  p.ns = string_of(CMGetNameSpace(op, nullptr));
  p.classname = string_of(CMGetClassName(op, nullptr));
  CMPICount n = CMGetKeyCount(op, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetKeyAt(op, i, &name, nullptr);
    cimxml::KeyBinding kb;
    kb.name = string_of(name);
    kb.value = to_model_value(d);
    if (kb.value.is_null && kb.value.type != Type::Reference)
      kb.value = cimxml::Value::scalar(kb.value.type, "");
    p.keys.push_back(std::move(kb));
  }
  return p;
}

cimxml::Instance to_model_instance(const CMPIInstance* inst, const char* const* props) {
  cimxml::Instance out;
  CMPIObjectPath* op = CMGetObjectPath(inst, nullptr);
  out.classname = op ? string_of(CMGetClassName(op, nullptr)) : "";
  CMPICount n = CMGetPropertyCount(inst, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetPropertyAt(inst, i, &name, nullptr);
    std::string pname = string_of(name);
    if (!wanted(props, pname)) continue;
    cimxml::Property p;
    p.name = pname;
    p.value = to_model_value(d);
    out.properties.push_back(std::move(p));
  }
  return out;
}

}  // namespace cimbroker
