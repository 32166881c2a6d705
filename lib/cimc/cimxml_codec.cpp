#include "cimxml_codec.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "text.h"

namespace cimxml {

namespace {

struct TypeName {
  Type type;
  const char* name;
};

constexpr TypeName kTypeNames[] = {
    {Type::String, "string"}, {Type::Boolean, "boolean"},   {Type::Char16, "char16"},
    {Type::Uint8, "uint8"},   {Type::Sint8, "sint8"},       {Type::Uint16, "uint16"},
    {Type::Sint16, "sint16"}, {Type::Uint32, "uint32"},     {Type::Sint32, "sint32"},
    {Type::Uint64, "uint64"}, {Type::Sint64, "sint64"},     {Type::Real32, "real32"},
    {Type::Real64, "real64"}, {Type::Datetime, "datetime"}, {Type::Reference, "reference"},
};

using txt::iequals;

// XML white space.
std::string_view trim(std::string_view s) { return txt::trim(s, " \t\n\r"); }

// ---------------------------------------------------------------- encoding

void put_namespace(std::string& o, std::string_view ns) {
  o += "<LOCALNAMESPACEPATH>";
  std::size_t start = 0;
  while (start <= ns.size()) {
    std::size_t slash = ns.find('/', start);
    if (slash == std::string_view::npos) slash = ns.size();
    std::string_view seg = ns.substr(start, slash - start);
    if (!seg.empty()) {
      o += "<NAMESPACE NAME=\"";
      o += xml_escape(seg);
      o += "\"/>";
    }
    start = slash + 1;
  }
  o += "</LOCALNAMESPACEPATH>";
}

const char* keyvalue_type(Type t) {
  if (t == Type::Boolean) return "boolean";
  if (is_integer(t) || is_real(t)) return "numeric";
  return "string";
}

void put_path(std::string& o, const ObjectPath& p);

void put_instancename(std::string& o, const ObjectPath& p) {
  o += "<INSTANCENAME CLASSNAME=\"";
  o += xml_escape(p.classname);
  o += "\">";
  for (const KeyBinding& k : p.keys) {
    o += "<KEYBINDING NAME=\"";
    o += xml_escape(k.name);
    o += "\">";
    if (k.value.type == Type::Reference && !k.value.ref.empty()) {
      o += "<VALUE.REFERENCE>";
      put_path(o, k.value.ref[0]);
      o += "</VALUE.REFERENCE>";
    } else {
      o += "<KEYVALUE VALUETYPE=\"";
      o += keyvalue_type(k.value.type);
      o += "\">";
      if (const std::string* t = k.value.text()) o += xml_escape(*t);
      o += "</KEYVALUE>";
    }
    o += "</KEYBINDING>";
  }
  o += "</INSTANCENAME>";
}

void put_classname(std::string& o, std::string_view cn) {
  o += "<CLASSNAME NAME=\"";
  o += xml_escape(cn);
  o += "\"/>";
}

void put_namespacepath(std::string& o, const ObjectPath& p) {
  o += "<NAMESPACEPATH><HOST>";
  o += xml_escape(p.host);
  o += "</HOST>";
  put_namespace(o, p.ns);
  o += "</NAMESPACEPATH>";
}

// The fullest form the path allows: with host, with namespace, or bare.
void put_path(std::string& o, const ObjectPath& p) {
  const bool inst = !p.keys.empty();
  if (!p.host.empty()) {
    o += inst ? "<INSTANCEPATH>" : "<CLASSPATH>";
    put_namespacepath(o, p);
    if (inst)
      put_instancename(o, p);
    else
      put_classname(o, p.classname);
    o += inst ? "</INSTANCEPATH>" : "</CLASSPATH>";
  } else if (!p.ns.empty()) {
    o += inst ? "<LOCALINSTANCEPATH>" : "<LOCALCLASSPATH>";
    put_namespace(o, p.ns);
    if (inst)
      put_instancename(o, p);
    else
      put_classname(o, p.classname);
    o += inst ? "</LOCALINSTANCEPATH>" : "</LOCALCLASSPATH>";
  } else {
    if (inst)
      put_instancename(o, p);
    else
      put_classname(o, p.classname);
  }
}

void put_value(std::string& o, const Value& v) {
  if (v.is_null) return;
  if (v.type == Type::Reference) {
    if (v.ref.empty()) return;
    o += "<VALUE.REFERENCE>";
    put_path(o, v.ref[0]);
    o += "</VALUE.REFERENCE>";
    return;
  }
  if (v.is_array) {
    o += "<VALUE.ARRAY>";
    for (const auto& e : v.elems) {
      if (!e) {
        o += "<VALUE.NULL/>";
      } else {
        o += "<VALUE>";
        o += xml_escape(*e);
        o += "</VALUE>";
      }
    }
    o += "</VALUE.ARRAY>";
    return;
  }
  o += "<VALUE>";
  if (!v.elems.empty() && v.elems[0]) o += xml_escape(*v.elems[0]);
  o += "</VALUE>";
}

void put_instance(std::string& o, const Instance& inst) {
  o += "<INSTANCE CLASSNAME=\"";
  o += xml_escape(inst.classname);
  o += "\">";
  for (const Property& p : inst.properties) {
    const Value& v = p.value;
    if (v.type == Type::Reference) {
      o += "<PROPERTY.REFERENCE NAME=\"";
      o += xml_escape(p.name);
      o += "\"";
      if (!p.reference_class.empty()) {
        o += " REFERENCECLASS=\"";
        o += xml_escape(p.reference_class);
        o += "\"";
      }
      o += ">";
      put_value(o, v);
      o += "</PROPERTY.REFERENCE>";
    } else {
      o += v.is_array ? "<PROPERTY.ARRAY NAME=\"" : "<PROPERTY NAME=\"";
      o += xml_escape(p.name);
      o += "\" TYPE=\"";
      o += type_name(v.type);
      o += "\">";
      put_value(o, v);
      o += v.is_array ? "</PROPERTY.ARRAY>" : "</PROPERTY>";
    }
  }
  o += "</INSTANCE>";
}

void put_header(std::string& o, std::string_view id) {
  o += kXmlDecl;
  o += "\n";
  o += kCimOpen;
  o += "<MESSAGE ID=\"";
  o += xml_escape(id);
  o += "\" PROTOCOLVERSION=\"1.0\">";
}

void put_paramvalue(std::string& o, const ParamValue& pv) {
  o += "<PARAMVALUE NAME=\"";
  o += xml_escape(pv.name);
  o += "\"";
  if (!pv.value.is_null) {
    o += " PARAMTYPE=\"";
    o += type_name(pv.value.type);
    o += "\"";
  }
  o += ">";
  put_value(o, pv.value);
  o += "</PARAMVALUE>";
}

// ---------------------------------------------------------------- decoding

struct Failure {
  std::string* error;
  bool fail(const std::string& why) {
    if (error && error->empty()) *error = why;
    return false;
  }
};

bool is(const pugi::xml_node& n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// The concatenated character data of an element (text and CDATA children).
std::string text_of(const pugi::xml_node& n) {
  std::string s;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
  }
  return s;
}

// Element children only (comments and stray text between elements are not structure).
template <typename F>
bool for_elements(const pugi::xml_node& n, F f) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (!f(c)) return false;
  }
  return true;
}

pugi::xml_node first_element(const pugi::xml_node& n) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) return c;
  return pugi::xml_node();
}

bool require_name(Failure& f, const pugi::xml_node& n, std::string& out) {
  pugi::xml_attribute a = n.attribute("NAME");
  if (!a) return f.fail(std::string("element ") + n.name() + " has no NAME");
  out = a.value();
  return true;
}

bool parse_localnamespace(Failure& f, const pugi::xml_node& n, std::string& ns) {
  ns.clear();
  bool first = true;
  return for_elements(n, [&](const pugi::xml_node& c) {
    if (!is(c, "NAMESPACE"))
      return f.fail(std::string("unexpected ") + c.name() + " in LOCALNAMESPACEPATH");
    std::string seg;
    if (!require_name(f, c, seg)) return false;
    if (!first) ns += '/';
    ns += seg;
    first = false;
    return true;
  });
}

bool parse_namespacepath(Failure& f, const pugi::xml_node& n, ObjectPath& p) {
  pugi::xml_node host = n.child("HOST");
  pugi::xml_node lns = n.child("LOCALNAMESPACEPATH");
  if (!host || !lns) return f.fail("NAMESPACEPATH needs HOST and LOCALNAMESPACEPATH");
  p.host = std::string(trim(text_of(host)));
  return parse_localnamespace(f, lns, p.ns);
}

bool parse_path(Failure& f, const pugi::xml_node& n, ObjectPath& p, int depth);

bool parse_keyvalue(Failure& f, const pugi::xml_node& n, Value& v) {
  std::string vt = n.attribute("VALUETYPE").as_string("string");
  std::string text = text_of(n);
  Type t = Type::String;
  pugi::xml_attribute ta = n.attribute("TYPE");
  if (ta) {
    if (!type_from_name(ta.value(), t) || t == Type::Reference)
      return f.fail(std::string("unknown key type \"") + ta.value() + "\"");
  } else if (vt == "string") {
    t = Type::String;
  } else if (vt == "boolean") {
    t = Type::Boolean;
  } else if (vt == "numeric") {
    std::string_view s = trim(text);
    if (s.find_first_of(".eE") != std::string_view::npos)
      t = Type::Real64;
    else if (!s.empty() && s[0] == '-')
      t = Type::Sint64;
    else
      t = Type::Uint64;
  } else {
    return f.fail("unknown VALUETYPE \"" + vt + "\"");
  }
  if (t != Type::String && !valid_literal(t, text))
    return f.fail("key value \"" + text.substr(0, 64) + "\" is not a valid " + type_name(t));
  v = Value::scalar(t, t == Type::String ? text : std::string(trim(text)));
  return true;
}

bool parse_value_reference(Failure& f, const pugi::xml_node& n, Value& v, int depth) {
  pugi::xml_node c = first_element(n);
  if (!c) return f.fail("empty VALUE.REFERENCE");
  ObjectPath p;
  if (!parse_path(f, c, p, depth + 1)) return false;
  v = Value::reference(std::move(p));
  return true;
}

bool parse_instancename(Failure& f, const pugi::xml_node& n, ObjectPath& p, int depth) {
  pugi::xml_attribute cn = n.attribute("CLASSNAME");
  if (!cn) return f.fail("INSTANCENAME has no CLASSNAME");
  p.classname = cn.value();
  return for_elements(n, [&](const pugi::xml_node& c) {
    KeyBinding kb;
    pugi::xml_node val = c;
    if (is(c, "KEYBINDING")) {
      if (!require_name(f, c, kb.name)) return false;
      val = first_element(c);
      if (!val) return f.fail("KEYBINDING " + kb.name + " has no value");
    }
    if (is(val, "KEYVALUE")) {
      if (!parse_keyvalue(f, val, kb.value)) return false;
    } else if (is(val, "VALUE.REFERENCE")) {
      if (!parse_value_reference(f, val, kb.value, depth)) return false;
    } else {
      return f.fail(std::string("unexpected ") + val.name() + " in INSTANCENAME");
    }
    p.keys.push_back(std::move(kb));
    return true;
  });
}

bool parse_path(Failure& f, const pugi::xml_node& n, ObjectPath& p, int depth) {
  if (depth > kMaxRefDepth) return f.fail("references nested too deeply");
  if (is(n, "INSTANCENAME")) return parse_instancename(f, n, p, depth);
  if (is(n, "CLASSNAME")) return require_name(f, n, p.classname);
  const bool inst = is(n, "INSTANCEPATH") || is(n, "LOCALINSTANCEPATH");
  const bool cls = is(n, "CLASSPATH") || is(n, "LOCALCLASSPATH");
  if (!inst && !cls) return f.fail(std::string("unexpected ") + n.name() + " as object path");
  const bool local = n.name()[0] == 'L';
  pugi::xml_node nsn = n.child(local ? "LOCALNAMESPACEPATH" : "NAMESPACEPATH");
  pugi::xml_node name = n.child(inst ? "INSTANCENAME" : "CLASSNAME");
  if (!nsn || !name) return f.fail(std::string(n.name()) + " is incomplete");
  bool ok = local ? parse_localnamespace(f, nsn, p.ns) : parse_namespacepath(f, nsn, p);
  if (!ok) return false;
  return inst ? parse_instancename(f, name, p, depth) : require_name(f, name, p.classname);
}

bool parse_value_array(Failure& f, const pugi::xml_node& n, Type t, Value& v) {
  v = Value::null_of(t, true);
  v.is_null = false;
  return for_elements(n, [&](const pugi::xml_node& c) {
    if (is(c, "VALUE.NULL")) {
      v.elems.emplace_back(std::nullopt);
      return true;
    }
    if (!is(c, "VALUE")) return f.fail(std::string("unexpected ") + c.name() + " in VALUE.ARRAY");
    std::string text = text_of(c);
    if (t != Type::String && !valid_literal(t, text))
      return f.fail("array element \"" + text.substr(0, 64) + "\" is not a valid " + type_name(t));
    v.elems.emplace_back(t == Type::String ? text : std::string(trim(text)));
    return true;
  });
}

// A value element (VALUE, VALUE.ARRAY, VALUE.REFERENCE) of a declared type, or none (null).
bool parse_typed_value(Failure& f, const pugi::xml_node& n, Type t, bool array, Value& v) {
  if (!n) {
    v = Value::null_of(t, array);
    return true;
  }
  if (is(n, "VALUE.REFERENCE")) {
    if (t != Type::Reference && t != Type::String)
      return f.fail("reference value for a non-reference");
    return parse_value_reference(f, n, v, 0);
  }
  if (is(n, "VALUE.ARRAY")) return parse_value_array(f, n, t, v);
  if (is(n, "VALUE.NULL")) {
    v = Value::null_of(t, array);
    return true;
  }
  if (!is(n, "VALUE")) return f.fail(std::string("unexpected ") + n.name() + " as value");
  if (t == Type::Reference) return f.fail("plain VALUE for a reference");
  std::string text = text_of(n);
  if (t != Type::String && !valid_literal(t, text))
    return f.fail("value \"" + text.substr(0, 64) + "\" is not a valid " + type_name(t));
  v = Value::scalar(t, t == Type::String ? text : std::string(trim(text)));
  return true;
}

bool parse_type_attr(Failure& f, const pugi::xml_node& n, const char* attr, bool required,
                     Type& t) {
  pugi::xml_attribute a = n.attribute(attr);
  if (!a) {
    if (required) return f.fail(std::string(n.name()) + " has no " + attr);
    t = Type::String;
    return true;
  }
  if (!type_from_name(a.value(), t))
    return f.fail(std::string("unknown type \"") + a.value() + "\"");
  return true;
}

bool parse_instance(Failure& f, const pugi::xml_node& n, Instance& inst) {
  pugi::xml_attribute cn = n.attribute("CLASSNAME");
  if (!cn) return f.fail("INSTANCE has no CLASSNAME");
  inst.classname = cn.value();
  return for_elements(n, [&](const pugi::xml_node& c) {
    if (is(c, "QUALIFIER")) return true;
    Property p;
    if (!require_name(f, c, p.name)) return false;
    pugi::xml_node val = c.child("VALUE");
    if (is(c, "PROPERTY")) {
      Type t;
      if (!parse_type_attr(f, c, "TYPE", true, t)) return false;
      if (t == Type::Reference) return f.fail("PROPERTY " + p.name + " of type reference");
      if (!parse_typed_value(f, val, t, false, p.value)) return false;
    } else if (is(c, "PROPERTY.ARRAY")) {
      Type t;
      if (!parse_type_attr(f, c, "TYPE", true, t)) return false;
      if (t == Type::Reference) return f.fail("PROPERTY.ARRAY " + p.name + " of type reference");
      pugi::xml_node arr = c.child("VALUE.ARRAY");
      if (!parse_typed_value(f, arr, t, true, p.value)) return false;
    } else if (is(c, "PROPERTY.REFERENCE")) {
      p.reference_class = c.attribute("REFERENCECLASS").as_string();
      pugi::xml_node ref = c.child("VALUE.REFERENCE");
      if (!parse_typed_value(f, ref, Type::Reference, false, p.value)) return false;
    } else {
      return f.fail(std::string("unexpected ") + c.name() + " in INSTANCE");
    }
    inst.properties.push_back(std::move(p));
    return true;
  });
}

// RETURNVALUE, PARAMVALUE: an optional PARAMTYPE and one value element (or none).
bool parse_param_value(Failure& f, const pugi::xml_node& n, Value& v) {
  pugi::xml_node val = first_element(n);
  Type t = Type::String;
  if (!parse_type_attr(f, n, "PARAMTYPE", false, t)) return false;
  if (val && is(val, "VALUE.REFERENCE")) t = Type::Reference;
  bool array = val && is(val, "VALUE.ARRAY");
  return parse_typed_value(f, val, t, array, v);
}

void set_error(const std::string& s, std::string* error) {
  if (error) *error = s;
}

bool load(std::string_view doc, pugi::xml_document& xml, std::string* error) {
  if (doc.size() > kMaxDocument) {
    set_error("message of " + std::to_string(doc.size()) + " bytes is larger than the limit",
              error);
    return false;
  }
  if (doc.empty()) {
    set_error("empty message", error);
    return false;
  }
  pugi::xml_parse_result r =
      xml.load_buffer(doc.data(), doc.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!r) {
    set_error(std::string("not XML: ") + r.description() + " at offset " + std::to_string(r.offset),
              error);
    return false;
  }
  return true;
}

bool open_message(Failure& f, const pugi::xml_document& xml, const char* body, const char* multi,
                  pugi::xml_node& msg_body, std::string& id) {
  pugi::xml_node cim = xml.child("CIM");
  if (!cim) return f.fail("no CIM element");
  pugi::xml_node msg = cim.child("MESSAGE");
  if (!msg) return f.fail("no MESSAGE element");
  id = msg.attribute("ID").as_string();
  msg_body = msg.child(body);
  if (!msg_body) {
    if (msg.child(multi)) return f.fail("multiple operations in one message are not supported");
    return f.fail(std::string("no ") + body + " element");
  }
  return true;
}

bool decode_ireturn(Failure& f, const pugi::xml_node& irv, Response& out) {
  return for_elements(irv, [&](const pugi::xml_node& c) {
    ReturnKind k;
    if (is(c, "INSTANCENAME")) {
      k = ReturnKind::InstanceNames;
      ObjectPath p;
      if (!parse_instancename(f, c, p, 0)) return false;
      out.instance_names.push_back(std::move(p));
    } else if (is(c, "OBJECTPATH")) {
      k = ReturnKind::InstanceNames;
      pugi::xml_node ip = first_element(c);
      ObjectPath p;
      if (!ip || !parse_path(f, ip, p, 0)) return f.fail("bad OBJECTPATH");
      out.instance_names.push_back(std::move(p));
    } else if (is(c, "VALUE.NAMEDINSTANCE") || is(c, "VALUE.OBJECTWITHPATH") ||
               is(c, "VALUE.OBJECTWITHLOCALPATH")) {
      k = ReturnKind::NamedInstances;
      pugi::xml_node name = first_element(c);
      pugi::xml_node inst = c.child("INSTANCE");
      if (!name || !inst) return f.fail(std::string(c.name()) + " needs a name and an INSTANCE");
      NamedInstance ni;
      if (!parse_path(f, name, ni.path, 0) || !parse_instance(f, inst, ni.instance)) return false;
      out.named_instances.push_back(std::move(ni));
    } else if (is(c, "INSTANCE")) {
      k = ReturnKind::Instances;
      Instance inst;
      if (!parse_instance(f, c, inst)) return false;
      out.instances.push_back(std::move(inst));
    } else if (is(c, "CLASSNAME")) {
      k = ReturnKind::ClassNames;
      std::string cn;
      if (!require_name(f, c, cn)) return false;
      out.class_names.push_back(std::move(cn));
    } else if (is(c, "CLASS")) {
      k = ReturnKind::Classes;
      ClassDef cd;
      if (!require_name(f, c, cd.name)) return false;
      cd.superclass = c.attribute("SUPERCLASS").as_string();
      std::ostringstream os;
      c.print(os, "", pugi::format_raw);
      cd.xml = os.str();
      out.classes.push_back(std::move(cd));
    } else if (is(c, "VALUE") || is(c, "VALUE.ARRAY") || is(c, "VALUE.REFERENCE")) {
      k = ReturnKind::Values;
      Value v;
      Type t = is(c, "VALUE.REFERENCE") ? Type::Reference : Type::String;
      if (!parse_typed_value(f, c, t, is(c, "VALUE.ARRAY"), v)) return false;
      out.values.push_back(std::move(v));
    } else {
      return f.fail(std::string("unexpected ") + c.name() + " in IRETURNVALUE");
    }
    if (out.kind == ReturnKind::None)
      out.kind = k;
    else if (out.kind != k)
      return f.fail("IRETURNVALUE mixes kinds of objects");
    return true;
  });
}

}  // namespace

// ---------------------------------------------------------------- types and values

const char* type_name(Type t) {
  for (const TypeName& tn : kTypeNames)
    if (tn.type == t) return tn.name;
  return "string";
}

bool type_from_name(std::string_view name, Type& out) {
  for (const TypeName& tn : kTypeNames) {
    if (iequals(name, tn.name)) {
      out = tn.type;
      return true;
    }
  }
  return false;
}

bool is_integer(Type t) { return t >= Type::Uint8 && t <= Type::Sint64; }
bool is_signed(Type t) {
  return t == Type::Sint8 || t == Type::Sint16 || t == Type::Sint32 || t == Type::Sint64;
}
bool is_real(Type t) { return t == Type::Real32 || t == Type::Real64; }

bool valid_literal(Type t, std::string_view raw) {
  std::string_view s = trim(raw);
  switch (t) {
    case Type::String:
      return true;
    case Type::Boolean:
      return iequals(s, "true") || iequals(s, "false");
    case Type::Char16:
      return !raw.empty() && raw.size() <= 4;
    case Type::Datetime:
      return s.size() == 25;
    case Type::Reference:
      return false;
    case Type::Real32:
    case Type::Real64: {
      if (s.empty() || s.size() > 64) return false;
      std::string buf(s);
      char* end = nullptr;
      errno = 0;
      double d = std::strtod(buf.c_str(), &end);
      (void)d;
      return end && *end == '\0' && errno != ERANGE;
    }
    default:
      break;
  }
  // Integers: optional sign, decimal digits (or 0x hex), within the type's range.
  if (s.empty() || s.size() > 24) return false;
  bool neg = false;
  std::size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  int base = 10;
  if (s.size() > i + 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  unsigned long long mag = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    if (mag > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) / base)
      return false;
    mag = mag * base + static_cast<unsigned>(d);
  }
  unsigned long long umax = 0, nmax = 0;  // largest magnitude positive / negative
  switch (t) {
    case Type::Uint8:
      umax = 0xFF;
      break;
    case Type::Uint16:
      umax = 0xFFFF;
      break;
    case Type::Uint32:
      umax = 0xFFFFFFFFull;
      break;
    case Type::Uint64:
      umax = ~0ull;
      break;
    case Type::Sint8:
      umax = 0x7F;
      nmax = 0x80;
      break;
    case Type::Sint16:
      umax = 0x7FFF;
      nmax = 0x8000;
      break;
    case Type::Sint32:
      umax = 0x7FFFFFFFull;
      nmax = 0x80000000ull;
      break;
    case Type::Sint64:
      umax = 0x7FFFFFFFFFFFFFFFull;
      nmax = 0x8000000000000000ull;
      break;
    default:
      return false;
  }
  if (neg) return mag <= nmax;  // "-0" is fine for unsigned types
  return mag <= umax;
}

Value Value::scalar(Type t, std::string text) {
  Value v;
  v.type = t;
  v.is_null = false;
  v.elems.emplace_back(std::move(text));
  return v;
}

Value Value::array(Type t, std::vector<std::string> texts) {
  Value v;
  v.type = t;
  v.is_null = false;
  v.is_array = true;
  for (auto& s : texts) v.elems.emplace_back(std::move(s));
  return v;
}

Value Value::reference(ObjectPath path) {
  Value v;
  v.type = Type::Reference;
  v.is_null = false;
  v.ref.push_back(std::move(path));
  return v;
}

Value Value::null_of(Type t, bool array) {
  Value v;
  v.type = t;
  v.is_array = array;
  return v;
}

const std::string* Value::text() const {
  if (is_null || is_array || type == Type::Reference || elems.empty() || !elems[0]) return nullptr;
  return &*elems[0];
}

const KeyBinding* ObjectPath::key(std::string_view name) const {
  for (const KeyBinding& k : keys)
    if (iequals(k.name, name)) return &k;
  return nullptr;
}

const Property* Instance::property(std::string_view name) const {
  for (const Property& p : properties)
    if (iequals(p.name, name)) return &p;
  return nullptr;
}

IParamValue IParamValue::of_value(std::string name, Value v) {
  IParamValue p;
  p.name = std::move(name);
  p.kind = Kind::Value;
  p.value = std::move(v);
  return p;
}

IParamValue IParamValue::of_bool(std::string name, bool b) {
  return of_value(std::move(name), Value::scalar(Type::Boolean, b ? "TRUE" : "FALSE"));
}

IParamValue IParamValue::of_class(std::string name, std::string cn) {
  IParamValue p;
  p.name = std::move(name);
  p.kind = Kind::ClassName;
  p.classname = std::move(cn);
  return p;
}

IParamValue IParamValue::of_instance(std::string name, ObjectPath path) {
  IParamValue p;
  p.name = std::move(name);
  p.kind = Kind::InstanceName;
  p.path = std::move(path);
  return p;
}

const IParamValue* Request::iparam(std::string_view name) const {
  for (const IParamValue& p : iparams)
    if (iequals(p.name, name)) return &p;
  return nullptr;
}

bool Request::bool_iparam(std::string_view name, bool dflt, bool* bad) const {
  const IParamValue* p = iparam(name);
  if (!p || p->kind == IParamValue::Kind::Null) return dflt;
  const std::string* t = p->kind == IParamValue::Kind::Value ? p->value.text() : nullptr;
  if (t && iequals(trim(*t), "true")) return true;
  if (t && iequals(trim(*t), "false")) return false;
  if (bad) *bad = true;
  return dflt;
}

// ---------------------------------------------------------------- text helpers

std::string xml_escape(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      case '\'':
        o += "&apos;";
        break;
      case '\r':
        o += "&#13;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

std::string cimobject_for_namespace(std::string_view ns) {
  std::string o;
  for (char c : ns) {
    if (c == '/')
      o += "%2F";
    else
      o += c;
  }
  return o;
}

namespace {
void put_pct(std::string& o, std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || c == ':' || c == '=' || c == ',') {
      o += static_cast<char>(c);
    } else {
      o += '%';
      o += hex[c >> 4];
      o += hex[c & 15];
    }
  }
}

void put_readable(std::string& o, const ObjectPath& p) {
  if (!p.ns.empty()) {
    o += p.ns;
    o += ':';
  }
  o += p.classname;
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    o += i == 0 ? '.' : ',';
    o += p.keys[i].name;
    o += '=';
    const Value& v = p.keys[i].value;
    if (v.type == Type::Reference && !v.ref.empty()) {
      o += '"';
      std::string inner;
      put_readable(inner, v.ref[0]);
      for (char c : inner) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
      }
      o += '"';
    } else if (const std::string* t = v.text()) {
      if (v.type == Type::String || v.type == Type::Char16 || v.type == Type::Datetime) {
        o += '"';
        for (char c : *t) {
          if (c == '"' || c == '\\') o += '\\';
          o += c;
        }
        o += '"';
      } else {
        o += *t;
      }
    }
  }
}
}  // namespace

std::string path_to_string(const ObjectPath& p) {
  std::string o;
  put_readable(o, p);
  return o;
}

std::string cimobject_for_path(const ObjectPath& p) {
  std::string o;
  put_pct(o, path_to_string(p));
  return o;
}

// ---------------------------------------------------------------- requests

std::string encode_imethod_call(std::string_view id, std::string_view method, std::string_view ns,
                                const std::vector<IParamValue>& params) {
  std::string o;
  put_header(o, id);
  o += "<SIMPLEREQ><IMETHODCALL NAME=\"";
  o += xml_escape(method);
  o += "\">";
  put_namespace(o, ns);
  for (const IParamValue& p : params) {
    o += "<IPARAMVALUE NAME=\"";
    o += xml_escape(p.name);
    o += "\">";
    switch (p.kind) {
      case IParamValue::Kind::Value:
        put_value(o, p.value);
        break;
      case IParamValue::Kind::ClassName:
        put_classname(o, p.classname);
        break;
      case IParamValue::Kind::InstanceName:
        put_instancename(o, p.path);
        break;
      case IParamValue::Kind::Null:
        break;
    }
    o += "</IPARAMVALUE>";
  }
  o += "</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>\n";
  return o;
}

std::string encode_method_call(std::string_view id, std::string_view method,
                               const ObjectPath& target, const std::vector<ParamValue>& params) {
  std::string o;
  put_header(o, id);
  o += "<SIMPLEREQ><METHODCALL NAME=\"";
  o += xml_escape(method);
  o += "\">";
  const bool inst = !target.keys.empty();
  o += inst ? "<LOCALINSTANCEPATH>" : "<LOCALCLASSPATH>";
  put_namespace(o, target.ns);
  if (inst)
    put_instancename(o, target);
  else
    put_classname(o, target.classname);
  o += inst ? "</LOCALINSTANCEPATH>" : "</LOCALCLASSPATH>";
  for (const ParamValue& p : params) put_paramvalue(o, p);
  o += "</METHODCALL></SIMPLEREQ></MESSAGE></CIM>\n";
  return o;
}

bool decode_request(std::string_view doc, Request& out, std::string* error) {
  out = Request();
  if (error) error->clear();
  pugi::xml_document xml;
  if (!load(doc, xml, error)) return false;
  Failure f{error};
  pugi::xml_node req;
  if (!open_message(f, xml, "SIMPLEREQ", "MULTIREQ", req, out.id)) return false;
  pugi::xml_node call = req.child("IMETHODCALL");
  if (call) {
    out.intrinsic = true;
    if (!require_name(f, call, out.method)) return false;
    pugi::xml_node lns = call.child("LOCALNAMESPACEPATH");
    if (!lns) return f.fail("IMETHODCALL has no LOCALNAMESPACEPATH");
    if (!parse_localnamespace(f, lns, out.ns)) return false;
    return for_elements(call, [&](const pugi::xml_node& c) {
      if (is(c, "LOCALNAMESPACEPATH")) return true;
      if (!is(c, "IPARAMVALUE"))
        return f.fail(std::string("unexpected ") + c.name() + " in IMETHODCALL");
      IParamValue p;
      if (!require_name(f, c, p.name)) return false;
      pugi::xml_node v = first_element(c);
      if (!v) {
        p.kind = IParamValue::Kind::Null;
      } else if (is(v, "CLASSNAME")) {
        p.kind = IParamValue::Kind::ClassName;
        if (!require_name(f, v, p.classname)) return false;
      } else if (is(v, "INSTANCENAME")) {
        p.kind = IParamValue::Kind::InstanceName;
        if (!parse_instancename(f, v, p.path, 0)) return false;
      } else if (is(v, "VALUE") || is(v, "VALUE.ARRAY") || is(v, "VALUE.REFERENCE")) {
        p.kind = IParamValue::Kind::Value;
        Type t = is(v, "VALUE.REFERENCE") ? Type::Reference : Type::String;
        if (!parse_typed_value(f, v, t, is(v, "VALUE.ARRAY"), p.value)) return false;
      } else {
        return f.fail(std::string("unsupported parameter element ") + v.name());
      }
      out.iparams.push_back(std::move(p));
      return true;
    });
  }
  call = req.child("METHODCALL");
  if (!call) return f.fail("SIMPLEREQ holds neither IMETHODCALL nor METHODCALL");
  out.intrinsic = false;
  if (!require_name(f, call, out.method)) return false;
  pugi::xml_node target = call.child("LOCALINSTANCEPATH");
  if (!target) target = call.child("LOCALCLASSPATH");
  if (!target) return f.fail("METHODCALL has no LOCALINSTANCEPATH or LOCALCLASSPATH");
  if (!parse_path(f, target, out.target, 0)) return false;
  out.ns = out.target.ns;
  return for_elements(call, [&](const pugi::xml_node& c) {
    if (c == target) return true;
    if (!is(c, "PARAMVALUE"))
      return f.fail(std::string("unexpected ") + c.name() + " in METHODCALL");
    ParamValue p;
    if (!require_name(f, c, p.name)) return false;
    if (!parse_param_value(f, c, p.value)) return false;
    out.params.push_back(std::move(p));
    return true;
  });
}

// ---------------------------------------------------------------- answers

std::string encode_imethod_response(std::string_view id, std::string_view method,
                                    const Response& r) {
  std::string o;
  put_header(o, id);
  o += "<SIMPLERSP><IMETHODRESPONSE NAME=\"";
  o += xml_escape(method);
  o += "\">";
  if (r.kind != ReturnKind::None) {
    o += "<IRETURNVALUE>";
    switch (r.kind) {
      case ReturnKind::InstanceNames:
        for (const ObjectPath& p : r.instance_names) put_instancename(o, p);
        break;
      case ReturnKind::NamedInstances:
        for (const NamedInstance& ni : r.named_instances) {
          o += "<VALUE.NAMEDINSTANCE>";
          put_instancename(o, ni.path);
          put_instance(o, ni.instance);
          o += "</VALUE.NAMEDINSTANCE>";
        }
        break;
      case ReturnKind::Instances:
        for (const Instance& i : r.instances) put_instance(o, i);
        break;
      case ReturnKind::ClassNames:
        for (const std::string& cn : r.class_names) put_classname(o, cn);
        break;
      case ReturnKind::Classes:
        for (const ClassDef& c : r.classes) o += c.xml;
        break;
      case ReturnKind::Values:
        for (const Value& v : r.values) put_value(o, v);
        break;
      case ReturnKind::None:
        break;
    }
    o += "</IRETURNVALUE>";
  }
  o += "</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n";
  return o;
}

std::string encode_method_response(std::string_view id, std::string_view method, const Value* ret,
                                   const std::vector<ParamValue>& out_params) {
  std::string o;
  put_header(o, id);
  o += "<SIMPLERSP><METHODRESPONSE NAME=\"";
  o += xml_escape(method);
  o += "\">";
  if (ret) {
    o += "<RETURNVALUE";
    if (!ret->is_null) {
      o += " PARAMTYPE=\"";
      o += type_name(ret->type);
      o += "\"";
    }
    o += ">";
    put_value(o, *ret);
    o += "</RETURNVALUE>";
  }
  for (const ParamValue& p : out_params) put_paramvalue(o, p);
  o += "</METHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n";
  return o;
}

std::string encode_error_response(std::string_view id, std::string_view method, bool intrinsic,
                                  int code, std::string_view description) {
  std::string o;
  put_header(o, id);
  o += intrinsic ? "<SIMPLERSP><IMETHODRESPONSE NAME=\"" : "<SIMPLERSP><METHODRESPONSE NAME=\"";
  o += xml_escape(method);
  o += "\"><ERROR CODE=\"";
  o += std::to_string(code);
  o += "\" DESCRIPTION=\"";
  o += xml_escape(description);
  o += "\"/>";
  o += intrinsic ? "</IMETHODRESPONSE>" : "</METHODRESPONSE>";
  o += "</SIMPLERSP></MESSAGE></CIM>\n";
  return o;
}

bool decode_response(std::string_view doc, Response& out, std::string* error) {
  out = Response();
  if (error) error->clear();
  pugi::xml_document xml;
  if (!load(doc, xml, error)) return false;
  Failure f{error};
  pugi::xml_node rsp;
  if (!open_message(f, xml, "SIMPLERSP", "MULTIRSP", rsp, out.id)) return false;
  pugi::xml_node m = rsp.child("IMETHODRESPONSE");
  out.intrinsic = true;
  if (!m) {
    m = rsp.child("METHODRESPONSE");
    out.intrinsic = false;
  }
  if (!m) return f.fail("SIMPLERSP holds neither IMETHODRESPONSE nor METHODRESPONSE");
  if (!require_name(f, m, out.method)) return false;
  if (pugi::xml_node err = m.child("ERROR")) {
    pugi::xml_attribute code = err.attribute("CODE");
    if (!code || !valid_literal(Type::Uint32, code.value()))
      return f.fail("ERROR without a valid CODE");
    out.has_error = true;
    out.error_code = static_cast<int>(std::strtoul(code.value(), nullptr, 0) & 0x7FFFFFFF);
    out.error_description = err.attribute("DESCRIPTION").as_string();
    return true;
  }
  if (out.intrinsic) {
    pugi::xml_node irv = m.child("IRETURNVALUE");
    bool ok = for_elements(m, [&](const pugi::xml_node& c) {
      if (is(c, "IRETURNVALUE")) return true;
      return f.fail(std::string("unexpected ") + c.name() + " in IMETHODRESPONSE");
    });
    if (!ok) return false;
    return !irv || decode_ireturn(f, irv, out);
  }
  return for_elements(m, [&](const pugi::xml_node& c) {
    if (is(c, "RETURNVALUE")) {
      if (out.has_return_value) return f.fail("two RETURNVALUE elements");
      out.has_return_value = true;
      return parse_param_value(f, c, out.return_value);
    }
    if (!is(c, "PARAMVALUE"))
      return f.fail(std::string("unexpected ") + c.name() + " in METHODRESPONSE");
    ParamValue p;
    if (!require_name(f, c, p.name) || !parse_param_value(f, c, p.value)) return false;
    out.out_params.push_back(std::move(p));
    return true;
  });
}

}  // namespace cimxml
