#include "cmci_convert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmpi_native.h"
#include "cmpimacs.h"
#include "text.h"

namespace cimc {

namespace {

using cimxml::Type;

bool fail(std::string* e, const std::string& why) {
  if (e && e->empty()) *e = why;
  return false;
}

std::string trimmed(const std::string& s) { return std::string(txt::trim(s, " \t\r\n")); }

// The first code point of UTF-8 text as one UTF-16 code unit (BMP only).
bool char16_of(const std::string& s, CMPIChar16& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  if (n == 0) return false;
  if (p[0] < 0x80) {
    out = p[0];
    return true;
  }
  if ((p[0] & 0xE0) == 0xC0 && n >= 2) {
    out = static_cast<CMPIChar16>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
    return true;
  }
  if ((p[0] & 0xF0) == 0xE0 && n >= 3) {
    out = static_cast<CMPIChar16>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return true;
  }
  return false;
}

std::string utf8_of(CMPIChar16 c) {
  std::string o;
  if (c < 0x80) {
    o += static_cast<char>(c);
  } else if (c < 0x800) {
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    o += static_cast<char>(0xE0 | (c >> 12));
    o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// One scalar element of type t from its text into v (objects newly made).
bool scalar_to_native(Type t, const std::string& text, CMPIValue& v, std::string* error) {
  std::memset(&v, 0, sizeof v);
  if (t != Type::String && t != Type::Char16 && !cimxml::valid_literal(t, text))
    return fail(error, "\"" + text.substr(0, 64) + "\" is not a valid " + cimxml::type_name(t));
  const std::string s = trimmed(text);
  CMPIStatus st{CMPI_RC_OK, nullptr};
  switch (t) {
    case Type::String:
      v.string = native_new_CMPIString(text.c_str(), &st);
      return v.string ? true : fail(error, "out of memory");
    case Type::Boolean:
      v.boolean = (s[0] == 't' || s[0] == 'T') ? 1 : 0;
      return true;
    case Type::Char16:
      return char16_of(text, v.char16) ? true : fail(error, "bad char16 value");
    case Type::Uint8:
      v.uint8 = static_cast<CMPIUint8>(std::strtoull(s.c_str(), nullptr, 0));
      return true;
    case Type::Uint16:
      v.uint16 = static_cast<CMPIUint16>(std::strtoull(s.c_str(), nullptr, 0));
      return true;
    case Type::Uint32:
      v.uint32 = static_cast<CMPIUint32>(std::strtoull(s.c_str(), nullptr, 0));
      return true;
    case Type::Uint64:
      v.uint64 = static_cast<CMPIUint64>(std::strtoull(s.c_str(), nullptr, 0));
      return true;
    case Type::Sint8:
      v.sint8 = static_cast<CMPISint8>(std::strtoll(s.c_str(), nullptr, 0));
      return true;
    case Type::Sint16:
      v.sint16 = static_cast<CMPISint16>(std::strtoll(s.c_str(), nullptr, 0));
      return true;
    case Type::Sint32:
      v.sint32 = static_cast<CMPISint32>(std::strtoll(s.c_str(), nullptr, 0));
      return true;
    case Type::Sint64:
      v.sint64 = static_cast<CMPISint64>(std::strtoll(s.c_str(), nullptr, 0));
      return true;
    case Type::Real32:
      v.real32 = std::strtof(s.c_str(), nullptr);
      return true;
    case Type::Real64:
      v.real64 = std::strtod(s.c_str(), nullptr);
      return true;
    case Type::Datetime:
      v.dateTime = native_new_CMPIDateTime_fromChars(s.c_str(), &st);
      if (st.msg) native_release_status(&st);
      return v.dateTime ? true : fail(error, "\"" + s + "\" is not a CIM datetime");
    case Type::Reference:
      break;
  }
  return fail(error, "unexpected reference");
}

void release_value(CMPIType t, CMPIValue& v) {
  if (t & CMPI_ARRAY) {
    if (v.array) CMRelease(v.array);
  } else if (t == CMPI_string) {
    if (v.string) CMRelease(v.string);
  } else if (t == CMPI_ref) {
    if (v.ref) CMRelease(v.ref);
  } else if (t == CMPI_dateTime) {
    if (v.dateTime) CMRelease(v.dateTime);
  } else if (t == CMPI_instance) {
    if (v.inst) CMRelease(v.inst);
  }
  std::memset(&v, 0, sizeof v);
}

std::string real_text(double d, bool single) {
  char buf[64];
  std::snprintf(buf, sizeof buf, single ? "%.9g" : "%.17g", d);
  return buf;
}

bool scalar_from_native(CMPIType t, const CMPIValue& v, std::string& out, Type& type,
                        std::string* error) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  switch (t) {
    case CMPI_boolean:
      type = Type::Boolean;
      out = v.boolean ? "TRUE" : "FALSE";
      return true;
    case CMPI_char16:
      type = Type::Char16;
      out = utf8_of(v.char16);
      return true;
    case CMPI_uint8:
      type = Type::Uint8;
      out = std::to_string(v.uint8);
      return true;
    case CMPI_uint16:
      type = Type::Uint16;
      out = std::to_string(v.uint16);
      return true;
    case CMPI_uint32:
      type = Type::Uint32;
      out = std::to_string(v.uint32);
      return true;
    case CMPI_uint64:
      type = Type::Uint64;
      out = std::to_string(v.uint64);
      return true;
    case CMPI_sint8:
      type = Type::Sint8;
      out = std::to_string(v.sint8);
      return true;
    case CMPI_sint16:
      type = Type::Sint16;
      out = std::to_string(v.sint16);
      return true;
    case CMPI_sint32:
      type = Type::Sint32;
      out = std::to_string(v.sint32);
      return true;
    case CMPI_sint64:
      type = Type::Sint64;
      out = std::to_string(v.sint64);
      return true;
    case CMPI_real32:
      type = Type::Real32;
      out = real_text(v.real32, true);
      return true;
    case CMPI_real64:
      type = Type::Real64;
      out = real_text(v.real64, false);
      return true;
    case CMPI_chars:
      type = Type::String;
      out = v.chars ? v.chars : "";
      return true;
    case CMPI_string: {
      type = Type::String;
      const char* s = v.string ? CMGetCharsPtr(v.string, &st) : nullptr;
      out = s ? s : "";
      return true;
    }
    case CMPI_dateTime: {
      type = Type::Datetime;
      if (!v.dateTime) return fail(error, "null datetime object");
      CMPIString* s = CMGetStringFormat(v.dateTime, &st);
      if (!s) return fail(error, "datetime without a text form");
      const char* c = CMGetCharsPtr(s, nullptr);
      out = c ? c : "";
      CMRelease(s);
      return true;
    }
    default:
      return fail(error, "type " + std::to_string(t) + " cannot be sent");
  }
}

}  // namespace

CMPIType native_type(Type t, bool array) {
  CMPIType n = CMPI_null;
  switch (t) {
    case Type::String:
      n = CMPI_string;
      break;
    case Type::Boolean:
      n = CMPI_boolean;
      break;
    case Type::Char16:
      n = CMPI_char16;
      break;
    case Type::Uint8:
      n = CMPI_uint8;
      break;
    case Type::Sint8:
      n = CMPI_sint8;
      break;
    case Type::Uint16:
      n = CMPI_uint16;
      break;
    case Type::Sint16:
      n = CMPI_sint16;
      break;
    case Type::Uint32:
      n = CMPI_uint32;
      break;
    case Type::Sint32:
      n = CMPI_sint32;
      break;
    case Type::Uint64:
      n = CMPI_uint64;
      break;
    case Type::Sint64:
      n = CMPI_sint64;
      break;
    case Type::Real32:
      n = CMPI_real32;
      break;
    case Type::Real64:
      n = CMPI_real64;
      break;
    case Type::Datetime:
      n = CMPI_dateTime;
      break;
    case Type::Reference:
      n = CMPI_ref;
      break;
  }
  return array ? static_cast<CMPIType>(n | CMPI_ARRAY) : n;
}

void release_native_data(CMPIData& d) {
  if (d.state & CMPI_nullValue) return;
  release_value(d.type, d.value);
  d.state = CMPI_nullValue;
}

bool to_native_data(const cimxml::Value& v, CMPIData& out, std::string* error) {
  std::memset(&out, 0, sizeof out);
  out.type = native_type(v.type, v.is_array);
  if (v.is_null) {
    out.state = CMPI_nullValue;
    return true;
  }
  out.state = CMPI_goodValue;
  if (v.type == Type::Reference) {
    if (v.ref.empty()) return fail(error, "reference without a path");
    out.value.ref = to_native_path(v.ref[0], "", error);
    if (!out.value.ref) {
      out.state = CMPI_nullValue;
      return false;
    }
    return true;
  }
  if (!v.is_array) {
    if (v.elems.empty() || !v.elems[0]) {
      out.state = CMPI_nullValue;
      return true;
    }
    if (!scalar_to_native(v.type, *v.elems[0], out.value, error)) {
      out.state = CMPI_nullValue;
      return false;
    }
    return true;
  }
  const CMPIType et = native_type(v.type, false);
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIArray* arr = native_new_CMPIArray(static_cast<CMPICount>(v.elems.size()), et, &st);
  if (!arr) {
    out.state = CMPI_nullValue;
    return fail(error, "out of memory");
  }
  for (std::size_t i = 0; i < v.elems.size(); ++i) {
    if (!v.elems[i]) continue;  // stays a null element
    CMPIValue ev;
    if (!scalar_to_native(v.type, *v.elems[i], ev, error)) {
      CMRelease(arr);
      out.state = CMPI_nullValue;
      return false;
    }
    CMSetArrayElementAt(arr, static_cast<CMPICount>(i), &ev, et);
    release_value(et, ev);
  }
  out.value.array = arr;
  return true;
}

CMPIObjectPath* to_native_path(const cimxml::ObjectPath& p, const std::string& ns_default,
                               std::string* error) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  const std::string& ns = p.ns.empty() ? ns_default : p.ns;
  CMPIObjectPath* op = native_new_CMPIObjectPath(ns.c_str(), p.classname.c_str(), &st);
  if (!op) {
    fail(error, "out of memory");
    return nullptr;
  }
  if (!p.host.empty()) CMSetHostname(op, p.host.c_str());
  for (const cimxml::KeyBinding& k : p.keys) {
    CMPIData d;
    if (!to_native_data(k.value, d, error)) {
      CMRelease(op);
      return nullptr;
    }
    CMAddKey(op, k.name.c_str(), (d.state & CMPI_nullValue) ? nullptr : &d.value, d.type);
    release_native_data(d);
  }
  return op;
}

CMPIInstance* to_native_instance(const cimxml::Instance& inst, const cimxml::ObjectPath& path,
                                 const std::string& ns_default, std::string* error) {
  cimxml::ObjectPath p = path;
  if (p.classname.empty()) p.classname = inst.classname;
  CMPIObjectPath* op = to_native_path(p, ns_default, error);
  if (!op) return nullptr;
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIInstance* ci = native_new_CMPIInstance(op, &st);
  CMRelease(op);
  if (!ci) {
    fail(error, "out of memory");
    return nullptr;
  }
  for (const cimxml::Property& prop : inst.properties) {
    CMPIData d;
    if (!to_native_data(prop.value, d, error)) {
      CMRelease(ci);
      return nullptr;
    }
    CMSetProperty(ci, prop.name.c_str(), (d.state & CMPI_nullValue) ? nullptr : &d.value, d.type);
    release_native_data(d);
  }
  return ci;
}

bool from_native_data(const CMPIData& d, cimxml::Value& out, std::string* error) {
  out = cimxml::Value();
  const bool array = (d.type & CMPI_ARRAY) != 0;
  const CMPIType et = static_cast<CMPIType>(d.type & ~CMPI_ARRAY);
  if (et == CMPI_ref) {
    out.type = Type::Reference;
    if (array) return fail(error, "reference arrays cannot be sent");
    if ((d.state & CMPI_nullValue) || !d.value.ref) return true;
    cimxml::ObjectPath p;
    if (!from_native_path(d.value.ref, p, error)) return false;
    out = cimxml::Value::reference(std::move(p));
    return true;
  }
  std::string text;
  Type t = Type::String;
  if ((d.state & CMPI_nullValue) || d.type == CMPI_null) {
    // A null value still tells its type where it has one.
    CMPIValue zero;
    std::memset(&zero, 0, sizeof zero);
    if (et != CMPI_null && et != CMPI_string && et != CMPI_chars && et != CMPI_dateTime)
      scalar_from_native(et, zero, text, t, nullptr);
    if (et == CMPI_dateTime) t = Type::Datetime;
    out = cimxml::Value::null_of(t, array);
    return true;
  }
  if (!array) {
    if (!scalar_from_native(d.type, d.value, text, t, error)) return false;
    out = cimxml::Value::scalar(t, std::move(text));
    return true;
  }
  if (!d.value.array) {
    out = cimxml::Value::null_of(t, true);
    return true;
  }
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPICount n = CMGetArrayCount(d.value.array, &st);
  out = cimxml::Value::array(t, {});
  bool typed = false;
  for (CMPICount i = 0; i < n; ++i) {
    CMPIData e = CMGetArrayElementAt(d.value.array, i, &st);
    if (e.state & CMPI_nullValue) {
      out.elems.emplace_back(std::nullopt);
      continue;
    }
    if (!scalar_from_native(et, e.value, text, t, error)) return false;
    typed = true;
    out.elems.emplace_back(text);
  }
  if (!typed) {
    CMPIValue zero;
    std::memset(&zero, 0, sizeof zero);
    if (et != CMPI_string && et != CMPI_chars && et != CMPI_dateTime)
      scalar_from_native(et, zero, text, t, nullptr);
    if (et == CMPI_dateTime) t = Type::Datetime;
  }
  out.type = t;
  return true;
}

bool from_native_path(const CMPIObjectPath* op, cimxml::ObjectPath& out, std::string* error) {
  out = cimxml::ObjectPath();
  if (!op) return fail(error, "no object path");
  CMPIStatus st{CMPI_RC_OK, nullptr};
  auto text = [](CMPIString* s) {
    const char* c = s ? CMGetCharsPtr(s, nullptr) : nullptr;
    return std::string(c ? c : "");
  };
  // Strings from a path's getters stay owned by the path.
  out.ns = text(CMGetNameSpace(op, &st));
  out.classname = text(CMGetClassName(op, &st));
  out.host = text(CMGetHostname(op, &st));
  CMPICount n = CMGetKeyCount(op, &st);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetKeyAt(op, i, &name, &st);
    cimxml::KeyBinding kb;
    kb.name = text(name);
    if (!from_native_data(d, kb.value, error)) return false;
    out.keys.push_back(std::move(kb));
  }
  return true;
}

bool from_native_instance(const CMPIInstance* inst, cimxml::Instance& out, std::string* error) {
  out = cimxml::Instance();
  if (!inst) return fail(error, "no instance");
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIObjectPath* op = CMGetObjectPath(inst, &st);
  if (op) {
    const char* c = CMGetCharsPtr(CMGetClassName(op, &st), nullptr);
    out.classname = c ? c : "";
  }
  CMPICount n = CMGetPropertyCount(inst, &st);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetPropertyAt(inst, i, &name, &st);
    cimxml::Property p;
    const char* c = name ? CMGetCharsPtr(name, nullptr) : nullptr;
    p.name = c ? c : "";
    if (!from_native_data(d, p.value, error)) return false;
    out.properties.push_back(std::move(p));
  }
  return true;
}

}  // namespace cimc
