#include "convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cmpi_native.h"
#include "cmpimacs.h"

namespace cimbroker {

using cimxml::Type;

namespace {

CMPIType cmpi_type(Type t) {
  switch (t) {
    case Type::String:
      return CMPI_string;
    case Type::Boolean:
      return CMPI_boolean;
    case Type::Char16:
      return CMPI_char16;
    case Type::Uint8:
      return CMPI_uint8;
    case Type::Sint8:
      return CMPI_sint8;
    case Type::Uint16:
      return CMPI_uint16;
    case Type::Sint16:
      return CMPI_sint16;
    case Type::Uint32:
      return CMPI_uint32;
    case Type::Sint32:
      return CMPI_sint32;
    case Type::Uint64:
      return CMPI_uint64;
    case Type::Sint64:
      return CMPI_sint64;
    case Type::Real32:
      return CMPI_real32;
    case Type::Real64:
      return CMPI_real64;
    case Type::Datetime:
      return CMPI_dateTime;
    case Type::Reference:
      return CMPI_ref;
  }
  return CMPI_string;
}

bool model_type(CMPIType t, Type& out) {
  switch (t & ~CMPI_ARRAY) {
    case CMPI_string:
    case CMPI_chars:
      out = Type::String;
      return true;
    case CMPI_boolean:
      out = Type::Boolean;
      return true;
    case CMPI_char16:
      out = Type::Char16;
      return true;
    case CMPI_uint8:
      out = Type::Uint8;
      return true;
    case CMPI_sint8:
      out = Type::Sint8;
      return true;
    case CMPI_uint16:
      out = Type::Uint16;
      return true;
    case CMPI_sint16:
      out = Type::Sint16;
      return true;
    case CMPI_uint32:
      out = Type::Uint32;
      return true;
    case CMPI_sint32:
      out = Type::Sint32;
      return true;
    case CMPI_uint64:
      out = Type::Uint64;
      return true;
    case CMPI_sint64:
      out = Type::Sint64;
      return true;
    case CMPI_real32:
      out = Type::Real32;
      return true;
    case CMPI_real64:
      out = Type::Real64;
      return true;
    case CMPI_dateTime:
      out = Type::Datetime;
      return true;
    case CMPI_ref:
      out = Type::Reference;
      return true;
    default:
      return false;
  }
}

// One scalar literal (already checked by the decoder) as a CMPI value.
// Strings and datetimes yield objects that the caller releases.
bool literal_value(Type t, const std::string& text, CMPIValue& v, std::string* error) {
  std::memset(&v, 0, sizeof v);
  errno = 0;
  switch (t) {
    case Type::String:
      v.string = native_new_CMPIString(text.c_str(), nullptr);
      return v.string != nullptr;
    case Type::Boolean:
      v.boolean = strcasecmp(text.c_str(), "true") == 0;
      return true;
    case Type::Char16:
      v.char16 = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
      return true;
    case Type::Uint8:
      v.uint8 = static_cast<CMPIUint8>(std::strtoull(text.c_str(), nullptr, 0));
      return true;
    case Type::Uint16:
      v.uint16 = static_cast<CMPIUint16>(std::strtoull(text.c_str(), nullptr, 0));
      return true;
    case Type::Uint32:
      v.uint32 = static_cast<CMPIUint32>(std::strtoull(text.c_str(), nullptr, 0));
      return true;
    case Type::Uint64:
      v.uint64 = std::strtoull(text.c_str(), nullptr, 0);
      return true;
    case Type::Sint8:
      v.sint8 = static_cast<CMPISint8>(std::strtoll(text.c_str(), nullptr, 0));
      return true;
    case Type::Sint16:
      v.sint16 = static_cast<CMPISint16>(std::strtoll(text.c_str(), nullptr, 0));
      return true;
    case Type::Sint32:
      v.sint32 = static_cast<CMPISint32>(std::strtoll(text.c_str(), nullptr, 0));
      return true;
    case Type::Sint64:
      v.sint64 = std::strtoll(text.c_str(), nullptr, 0);
      return true;
    case Type::Real32:
      v.real32 = std::strtof(text.c_str(), nullptr);
      return true;
    case Type::Real64:
      v.real64 = std::strtod(text.c_str(), nullptr);
      return true;
    case Type::Datetime:
      v.dateTime = native_new_CMPIDateTime_fromChars(text.c_str(), nullptr);
      if (!v.dateTime && error) *error = "bad datetime value \"" + text.substr(0, 64) + "\"";
      return v.dateTime != nullptr;
    case Type::Reference:
      break;
  }
  if (error) *error = "unexpected reference literal";
  return false;
}

void release_literal(Type t, CMPIValue& v) {
  if (t == Type::String && v.string) CMRelease(v.string);
  if (t == Type::Datetime && v.dateTime) CMRelease(v.dateTime);
}

// Calls put(value pointer, type) with v converted; returns false with
// *error on a value that cannot be converted.
template <class Put>
bool with_cmpi_value(const cimxml::Value& v, const std::string& dflt_ns, std::string* error,
                     Put put) {
  CMPIType t = cmpi_type(v.type);
  if (v.is_null) {
    put(nullptr, static_cast<CMPIType>(v.is_array ? (t | CMPI_ARRAY) : t));
    return true;
  }
  if (v.type == Type::Reference) {
    if (v.ref.empty()) {
      put(nullptr, CMPI_ref);
      return true;
    }
    CMPIValue val;
    val.ref = to_cmpi_path(v.ref[0], dflt_ns, error);
    if (!val.ref) return false;
    put(&val, CMPI_ref);
    CMRelease(val.ref);
    return true;
  }
  if (v.is_array) {
    CMPIValue val;
    val.array = native_new_CMPIArray(static_cast<CMPICount>(v.elems.size()), t, nullptr);
    if (!val.array) return false;
    bool ok = true;
    for (size_t i = 0; ok && i < v.elems.size(); ++i) {
      if (!v.elems[i]) continue;  // stays null
      CMPIValue e;
      if (!literal_value(v.type, *v.elems[i], e, error)) {
        ok = false;
        break;
      }
      CMSetArrayElementAt(val.array, static_cast<CMPICount>(i), &e, t);
      release_literal(v.type, e);
    }
    if (ok) put(&val, static_cast<CMPIType>(t | CMPI_ARRAY));
    CMRelease(val.array);
    return ok;
  }
  const std::string* text = v.text();
  if (!text) {
    put(nullptr, t);
    return true;
  }
  CMPIValue val;
  if (!literal_value(v.type, *text, val, error)) return false;
  put(&val, t);
  release_literal(v.type, val);
  return true;
}

std::string string_of(CMPIString* s) {
  const char* c = s ? CMGetCharPtr(s) : nullptr;
  return c ? c : "";
}

std::string scalar_text(CMPIType t, const CMPIValue& v) {
  char buf[64];
  switch (t) {
    case CMPI_string:
      return string_of(v.string);
    case CMPI_chars:
      return v.chars ? v.chars : "";
    case CMPI_boolean:
      return v.boolean ? "TRUE" : "FALSE";
    case CMPI_char16: {
      char c[2] = {static_cast<char>(v.char16 < 128 ? v.char16 : '?'), 0};
      return c;
    }
    case CMPI_uint8:
      std::snprintf(buf, sizeof buf, "%u", v.uint8);
      return buf;
    case CMPI_uint16:
      std::snprintf(buf, sizeof buf, "%u", v.uint16);
      return buf;
    case CMPI_uint32:
      std::snprintf(buf, sizeof buf, "%u", v.uint32);
      return buf;
    case CMPI_uint64:
      std::snprintf(buf, sizeof buf, "%llu", v.uint64);
      return buf;
    case CMPI_sint8:
      std::snprintf(buf, sizeof buf, "%d", v.sint8);
      return buf;
    case CMPI_sint16:
      std::snprintf(buf, sizeof buf, "%d", v.sint16);
      return buf;
    case CMPI_sint32:
      std::snprintf(buf, sizeof buf, "%d", v.sint32);
      return buf;
    case CMPI_sint64:
      std::snprintf(buf, sizeof buf, "%lld", v.sint64);
      return buf;
    case CMPI_real32:
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v.real32));
      return buf;
    case CMPI_real64:
      std::snprintf(buf, sizeof buf, "%.17g", v.real64);
      return buf;
    case CMPI_dateTime:
      return v.dateTime ? string_of(CMGetStringFormat(v.dateTime, nullptr)) : "";
    default:
      return "";
  }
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
  const std::string& ns = p.ns.empty() ? dflt_ns : p.ns;
  CMPIObjectPath* op = native_new_CMPIObjectPath(ns.c_str(), p.classname.c_str(), nullptr);
  if (!op) return nullptr;
  if (!p.host.empty()) CMSetHostname(op, p.host.c_str());
  for (const auto& k : p.keys) {
    bool ok = with_cmpi_value(k.value, ns, error, [&](const CMPIValue* v, CMPIType t) {
      CMAddKey(op, k.name.c_str(), v, t);
    });
    if (!ok) {
      CMRelease(op);
      return nullptr;
    }
  }
  return op;
}

bool add_cmpi_arg(CMPIArgs* args, const std::string& name, const cimxml::Value& v,
                  const std::string& dflt_ns, std::string* error) {
  return with_cmpi_value(v, dflt_ns, error, [&](const CMPIValue* val, CMPIType t) {
    CMAddArg(args, name.c_str(), val, t);
  });
}

cimxml::Value to_model_value(const CMPIData& d) {
  Type mt = Type::String;
  bool known = model_type(d.type, mt);
  bool array = (d.type & CMPI_ARRAY) != 0;
  if (!known || (d.state & CMPI_nullValue)) return cimxml::Value::null_of(mt, array);
  if (array) {
    cimxml::Value out = cimxml::Value::array(mt, {});
    if (mt == Type::Reference)  // arrays of references do not travel here
      return cimxml::Value::null_of(Type::String, true);
    CMPIArray* a = d.value.array;
    CMPICount n = a ? CMGetArrayCount(a, nullptr) : 0;
    CMPIType et = static_cast<CMPIType>(d.type & ~CMPI_ARRAY);
    for (CMPICount i = 0; i < n; ++i) {
      CMPIData e = CMGetArrayElementAt(a, i, nullptr);
      if (e.state & CMPI_nullValue)
        out.elems.emplace_back(std::nullopt);
      else
        out.elems.emplace_back(scalar_text(et, e.value));
    }
    return out;
  }
  if (mt == Type::Reference)
    return d.value.ref ? cimxml::Value::reference(to_model_path(d.value.ref))
                       : cimxml::Value::null_of(Type::Reference);
  return cimxml::Value::scalar(mt, scalar_text(d.type, d.value));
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
