// CIM-XML encoder and decoder (CIM operations over HTTP, CIM-XML representation).
//
// A plain C++ model of what travels in CIM-XML messages, with builders and parsers for
// both directions: clients build calls and parse answers, servers parse calls and build
// answers. No CMPI types here; the client library converts to its native objects.
//
// Decoding never throws and never trusts the input: a document that is not XML, has the
// wrong structure, names an unknown type, carries a value that does not fit its type, is
// nested too deeply or is larger than kMaxDocument is refused with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cimxml {

inline constexpr std::size_t kMaxDocument = 64u << 20;  // bytes of one message
inline constexpr int kMaxRefDepth = 8;                  // references inside key bindings

inline constexpr const char kProtocolVersion[] = "1.0";
inline constexpr const char kXmlDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";
inline constexpr const char kCimOpen[] = "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">";

// HTTP header names and values of a CIM operation request.
inline constexpr const char kHdrContentType[] = "Content-type: application/xml; charset=\"utf-8\"";
inline constexpr const char kHdrProtocol[] = "CIMProtocolVersion: 1.0";
inline constexpr const char kHdrOperation[] = "CIMOperation: MethodCall";
inline constexpr const char kHdrMethod[] = "CIMMethod: ";
inline constexpr const char kHdrObject[] = "CIMObject: ";

enum class Type : std::uint8_t {
  String,
  Boolean,
  Char16,
  Uint8,
  Sint8,
  Uint16,
  Sint16,
  Uint32,
  Sint32,
  Uint64,
  Sint64,
  Real32,
  Real64,
  Datetime,
  Reference,
};

// "string", "uint32", "reference", ...; the type for a name (false when unknown).
const char* type_name(Type t);
bool type_from_name(std::string_view name, Type& out);
bool is_integer(Type t);
bool is_signed(Type t);
bool is_real(Type t);

struct ObjectPath;

struct Value {
  Type type = Type::String;
  bool is_null = true;
  bool is_array = false;
  // Scalar: one element. Array: one per element, nullopt for VALUE.NULL.
  std::vector<std::optional<std::string>> elems;
  // Reference: exactly one path.
  std::vector<ObjectPath> ref;

  static Value scalar(Type t, std::string text);
  static Value array(Type t, std::vector<std::string> texts);
  static Value reference(ObjectPath path);
  static Value null_of(Type t, bool array = false);
  const std::string* text() const;  // scalar text, null when null/array/reference
};

struct KeyBinding {
  std::string name;
  Value value;  // String, Boolean, a numeric type or Reference
};

// A class path (no keys) or an instance path. ns and host may be empty (local paths).
struct ObjectPath {
  std::string host;
  std::string ns;
  std::string classname;
  std::vector<KeyBinding> keys;

  const KeyBinding* key(std::string_view name) const;  // case-insensitive
};

struct Property {
  std::string name;
  Value value;
  std::string reference_class;  // PROPERTY.REFERENCE's REFERENCECLASS, may be empty
};

struct Instance {
  std::string classname;
  std::vector<Property> properties;
  const Property* property(std::string_view name) const;  // case-insensitive
};

struct NamedInstance {
  ObjectPath path;
  Instance instance;
};

struct ParamValue {
  std::string name;
  Value value;
};

// An intrinsic method's parameter.
struct IParamValue {
  enum class Kind { Value, ClassName, InstanceName, Null };
  std::string name;
  Kind kind = Kind::Null;
  Value value;            // Kind::Value (scalar text or VALUE.ARRAY)
  std::string classname;  // Kind::ClassName
  ObjectPath path;        // Kind::InstanceName

  static IParamValue of_value(std::string name, Value v);
  static IParamValue of_bool(std::string name, bool b);
  static IParamValue of_class(std::string name, std::string cn);
  static IParamValue of_instance(std::string name, ObjectPath p);
};

// A class definition passed through as its CLASS element's text.
struct ClassDef {
  std::string name;
  std::string superclass;
  std::string xml;
};

struct Request {
  std::string id;
  bool intrinsic = true;
  std::string method;
  std::string ns;     // the namespace of the call ("root/cimv2")
  ObjectPath target;  // extrinsic calls: class (no keys) or instance path
  std::vector<IParamValue> iparams;
  std::vector<ParamValue> params;

  const IParamValue* iparam(std::string_view name) const;  // case-insensitive
  // A boolean IPARAMVALUE; dflt when absent or null, false in *bad when not a boolean.
  bool bool_iparam(std::string_view name, bool dflt, bool* bad = nullptr) const;
};

enum class ReturnKind {
  None,
  InstanceNames,
  NamedInstances,
  Instances,
  ClassNames,
  Classes,
  Values
};

struct Response {
  std::string id;
  bool intrinsic = true;
  std::string method;

  bool has_error = false;
  int error_code = 0;
  std::string error_description;

  // Intrinsic answers: what IRETURNVALUE held.
  ReturnKind kind = ReturnKind::None;
  std::vector<ObjectPath> instance_names;
  std::vector<NamedInstance> named_instances;
  std::vector<Instance> instances;
  std::vector<std::string> class_names;
  std::vector<ClassDef> classes;
  std::vector<Value> values;

  // Extrinsic answers.
  bool has_return_value = false;
  Value return_value;
  std::vector<ParamValue> out_params;
};

// Text escaped for XML content and attribute values.
std::string xml_escape(std::string_view s);
// The value of the CIMObject header for a namespace: "/" written as "%2F".
std::string cimobject_for_namespace(std::string_view ns);
// The value of the CIMObject header for an extrinsic call's target (untyped model path,
// percent-encoded where HTTP header values need it).
std::string cimobject_for_path(const ObjectPath& p);
// "root/cimv2:CIM_Foo.Name=\"x\"": a readable path, for messages.
std::string path_to_string(const ObjectPath& p);

// Requests.
std::string encode_imethod_call(std::string_view id, std::string_view method, std::string_view ns,
                                const std::vector<IParamValue>& params);
std::string encode_method_call(std::string_view id, std::string_view method,
                               const ObjectPath& target, const std::vector<ParamValue>& params);
bool decode_request(std::string_view doc, Request& out, std::string* error);

// Answers. encode_imethod_response writes what r.kind names (ClassDef::xml as given).
std::string encode_imethod_response(std::string_view id, std::string_view method,
                                    const Response& r);
std::string encode_method_response(std::string_view id, std::string_view method, const Value* ret,
                                   const std::vector<ParamValue>& out_params);
std::string encode_error_response(std::string_view id, std::string_view method, bool intrinsic,
                                  int code, std::string_view description);
bool decode_response(std::string_view doc, Response& out, std::string* error);

// Checks that text is a valid literal of type t (integers in range, TRUE/FALSE, ...).
bool valid_literal(Type t, std::string_view text);

}  // namespace cimxml
