#include "server.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "cimxml_codec.h"
#include "cmpi_native.h"
#include "cmpimacs.h"
#include "convert.h"

namespace cimbroker {

namespace {

constexpr int kCimErrFailed = 1;
constexpr int kCimErrInvalidParameter = 4;
constexpr int kCimErrNotFound = 6;
constexpr int kCimErrNotSupported = 7;

void send_answer(Stream& out, const HttpAnswer& a) {
  std::string head = labhttp::status_line(a.status);
  for (const auto& h : a.headers) head += h + "\r\n";
  if (!a.body.empty()) head += "Content-Type: application/xml; charset=\"utf-8\"\r\n";
  head += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (out.write(out.ctx, head.data(), head.size()))
    out.write(out.ctx, a.body.data(), a.body.size());
}

bool same_secret(const std::string& a, const std::string& b) {
  // Compares without an early exit, so timing shows nothing of the text.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  return diff == 0;
}

int cim_code(CMPIrc rc) {
  int c = static_cast<int>(rc);
  return c >= 1 && c <= 17 ? c : kCimErrFailed;
}

std::string default_text(int code) {
  static const char* const names[] = {"",
                                      "CIM_ERR_FAILED",
                                      "CIM_ERR_ACCESS_DENIED",
                                      "CIM_ERR_INVALID_NAMESPACE",
                                      "CIM_ERR_INVALID_PARAMETER",
                                      "CIM_ERR_INVALID_CLASS",
                                      "CIM_ERR_NOT_FOUND",
                                      "CIM_ERR_NOT_SUPPORTED",
                                      "CIM_ERR_CLASS_HAS_CHILDREN",
                                      "CIM_ERR_CLASS_HAS_INSTANCES",
                                      "CIM_ERR_INVALID_SUPERCLASS",
                                      "CIM_ERR_ALREADY_EXISTS",
                                      "CIM_ERR_NO_SUCH_PROPERTY",
                                      "CIM_ERR_TYPE_MISMATCH",
                                      "CIM_ERR_QUERY_LANGUAGE_NOT_SUPPORTED",
                                      "CIM_ERR_INVALID_QUERY",
                                      "CIM_ERR_METHOD_NOT_AVAILABLE",
                                      "CIM_ERR_METHOD_NOT_FOUND"};
  return code >= 1 && code <= 17 ? names[code] : "CIM_ERR_FAILED";
}

HttpAnswer xml_answer(std::string body) {
  HttpAnswer a;
  a.headers.push_back("CIMOperation: MethodResponse");
  a.body = std::move(body);
  return a;
}

HttpAnswer cim_error(const cimxml::Request& req, int code, const std::string& text) {
  return xml_answer(cimxml::encode_error_response(req.id, req.method, req.intrinsic, code,
                                                  text.empty() ? default_text(code) : text));
}

// A NUL-terminated list of property names kept alive by the vector.
struct PropList {
  std::vector<std::string> names;
  std::vector<const char*> ptrs;
  bool given = false;

  const char** get() { return given ? ptrs.data() : nullptr; }
};

PropList property_list(const cimxml::Request& req) {
  PropList pl;
  const cimxml::IParamValue* p = req.iparam("PropertyList");
  if (!p || p->kind != cimxml::IParamValue::Kind::Value || p->value.is_null) return pl;
  pl.given = true;
  for (const auto& e : p->value.elems)
    if (e) pl.names.push_back(*e);
  for (const auto& n : pl.names) pl.ptrs.push_back(n.c_str());
  pl.ptrs.push_back(nullptr);
  return pl;
}

CMPIUint32 invocation_flags(const cimxml::Request& req) {
  CMPIUint32 f = 0;
  bool enumerate = req.method == "EnumerateInstances";
  if (req.bool_iparam("LocalOnly", enumerate)) f |= CMPI_FLAG_LocalOnly;
  if (req.bool_iparam("DeepInheritance", enumerate)) f |= CMPI_FLAG_DeepInheritance;
  if (req.bool_iparam("IncludeQualifiers", false)) f |= CMPI_FLAG_IncludeQualifiers;
  if (req.bool_iparam("IncludeClassOrigin", false)) f |= CMPI_FLAG_IncludeClassOrigin;
  return f;
}

// A provider that builds its instances on a path without keys leaves the
// instance name to the broker: the key properties of the class name it.
void name_from_class_keys(Broker& broker, const std::string& ns, const CMPIInstance* inst,
                          cimxml::ObjectPath& path) {
  cimxml::Instance all = to_model_instance(inst, nullptr);
  if (path.classname.empty()) path.classname = all.classname;
  for (const auto& k : broker.class_keys(ns, path.classname)) {
    const cimxml::Property* p = all.property(k);
    if (!p || p->value.is_null || p->value.is_array) continue;
    path.keys.push_back(cimxml::KeyBinding{p->name, p->value});
  }
}

HttpAnswer run_intrinsic(Broker& broker, const cimxml::Request& req, CMPIContext* ctx) {
  Call call;
  call.ctx = ctx;
  const cimxml::IParamValue* target = nullptr;
  cimxml::ReturnKind kind = cimxml::ReturnKind::None;
  if (req.method == "EnumerateInstanceNames") {
    call.op = Op::EnumInstanceNames;
    kind = cimxml::ReturnKind::InstanceNames;
    target = req.iparam("ClassName");
    if (!target || target->kind != cimxml::IParamValue::Kind::ClassName)
      return cim_error(req, kCimErrInvalidParameter, "ClassName missing");
  } else if (req.method == "EnumerateInstances") {
    call.op = Op::EnumInstances;
    kind = cimxml::ReturnKind::NamedInstances;
    target = req.iparam("ClassName");
    if (!target || target->kind != cimxml::IParamValue::Kind::ClassName)
      return cim_error(req, kCimErrInvalidParameter, "ClassName missing");
  } else if (req.method == "GetInstance") {
    call.op = Op::GetInstance;
    kind = cimxml::ReturnKind::Instances;
    target = req.iparam("InstanceName");
    if (!target || target->kind != cimxml::IParamValue::Kind::InstanceName)
      return cim_error(req, kCimErrInvalidParameter, "InstanceName missing");
  } else if (req.method == "DeleteInstance") {
    call.op = Op::DeleteInstance;
    target = req.iparam("InstanceName");
    if (!target || target->kind != cimxml::IParamValue::Kind::InstanceName)
      return cim_error(req, kCimErrInvalidParameter, "InstanceName missing");
  } else if (req.method == "GetClass") {
    target = req.iparam("ClassName");
    if (!target || target->kind != cimxml::IParamValue::Kind::ClassName)
      return cim_error(req, kCimErrInvalidParameter, "ClassName missing");
    std::string xml;
    if (!broker.class_xml(req.ns, target->classname, xml))
      return cim_error(req, kCimErrNotFound,
                       "class " + target->classname.substr(0, 64) + " not found");
    cimxml::Response r;
    r.kind = cimxml::ReturnKind::Classes;
    cimxml::ClassDef def;
    def.name = target->classname;
    def.xml = std::move(xml);
    r.classes.push_back(std::move(def));
    return xml_answer(cimxml::encode_imethod_response(req.id, req.method, r));
  } else {
    return cim_error(req, kCimErrNotSupported,
                     "operation " + req.method.substr(0, 64) + " is not supported by this broker");
  }

  std::string err;
  CMPIObjectPath* op = nullptr;
  if (target->kind == cimxml::IParamValue::Kind::ClassName)
    op = native_new_CMPIObjectPath(req.ns.c_str(), target->classname.c_str(), nullptr);
  else
    op = to_cmpi_path(target->path, req.ns, &err);
  if (!op) return cim_error(req, kCimErrInvalidParameter, err);
  PropList props = property_list(req);
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  call.ref = op;
  call.rslt = rslt;
  call.props = props.get();
  Outcome o = broker.dispatch(call);
  if (o.rc != CMPI_RC_OK) return cim_error(req, cim_code(o.rc), o.msg);

  cimxml::Response r;
  r.kind = kind;
  CMPICount n = native_result_count(rslt);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIData d = native_result_at(rslt, i);
    if (d.state & CMPI_nullValue) continue;
    if (kind == cimxml::ReturnKind::InstanceNames && d.type == CMPI_ref) {
      r.instance_names.push_back(to_model_path(d.value.ref));
    } else if (d.type == CMPI_instance) {
      cimxml::Instance inst = to_model_instance(d.value.inst, props.get());
      if (kind == cimxml::ReturnKind::Instances) {
        r.instances.push_back(std::move(inst));
        break;  // one instance answers GetInstance
      }
      if (kind == cimxml::ReturnKind::NamedInstances) {
        cimxml::NamedInstance ni;
        CMPIObjectPath* ip = CMGetObjectPath(d.value.inst, nullptr);
        if (ip) ni.path = to_model_path(ip);
        if (ni.path.keys.empty()) name_from_class_keys(broker, req.ns, d.value.inst, ni.path);
        ni.instance = std::move(inst);
        r.named_instances.push_back(std::move(ni));
      }
    }
  }
  if (kind == cimxml::ReturnKind::Instances && r.instances.empty())
    return cim_error(req, kCimErrNotFound, "no such instance");
  return xml_answer(cimxml::encode_imethod_response(req.id, req.method, r));
}

// Clients that send parameters without a type (PARAMTYPE) get them typed
// as the class declares them, as a broker with a class repository does.
bool apply_declared_type(cimxml::Value& v, const Broker::ParamType& decl, std::string& err) {
  cimxml::Type t;
  if (v.is_null || v.type != cimxml::Type::String || !cimxml::type_from_name(decl.type, t) ||
      t == cimxml::Type::String || t == cimxml::Type::Reference)
    return true;
  if (v.is_array && !decl.array) {
    err = "an array given for a single value";
    return false;
  }
  for (const auto& e : v.elems) {
    if (e && !cimxml::valid_literal(t, *e)) {
      err = "\"" + e->substr(0, 64) + "\" is not a valid " + decl.type;
      return false;
    }
  }
  v.type = t;
  v.is_array = decl.array;
  return true;
}

HttpAnswer run_extrinsic(Broker& broker, const cimxml::Request& req, CMPIContext* ctx) {
  std::string err;
  CMPIObjectPath* op = to_cmpi_path(req.target, req.ns, &err);
  if (!op) return cim_error(req, kCimErrInvalidParameter, err);
  CMPIArgs* in = native_new_CMPIArgs(nullptr);
  CMPIArgs* out = native_new_CMPIArgs(nullptr);
  auto declared = broker.method_params(req.ns, req.target.classname, req.method);
  for (const auto& p : req.params) {
    cimxml::Value v = p.value;
    std::string lname = p.name;
    for (char& c : lname) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = declared.find(lname);
    if (it != declared.end() && !apply_declared_type(v, it->second, err))
      return cim_error(req, kCimErrInvalidParameter, "parameter " + p.name + ": " + err);
    if (!add_cmpi_arg(in, p.name, v, req.ns, &err))
      return cim_error(req, kCimErrInvalidParameter, "parameter " + p.name + ": " + err);
  }
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  Call call;
  call.op = Op::InvokeMethod;
  call.ctx = ctx;
  call.rslt = rslt;
  call.ref = op;
  call.method = req.method.c_str();
  call.in = in;
  call.out = out;
  Outcome o = broker.dispatch(call);
  if (o.rc != CMPI_RC_OK) return cim_error(req, cim_code(o.rc), o.msg);

  cimxml::Value ret;
  bool has_ret = native_result_count(rslt) > 0;
  if (has_ret) ret = to_model_value(native_result_at(rslt, 0));
  std::vector<cimxml::ParamValue> outs;
  CMPICount n = CMGetArgCount(out, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetArgAt(out, i, &name, nullptr);
    cimxml::ParamValue pv;
    pv.name = name && CMGetCharPtr(name) ? CMGetCharPtr(name) : "";
    pv.value = to_model_value(d);
    outs.push_back(std::move(pv));
  }
  return xml_answer(
      cimxml::encode_method_response(req.id, req.method, has_ret ? &ret : nullptr, outs));
}

}  // namespace

HttpAnswer answer_cim_request(Broker& broker, const std::string& body,
                              const std::string& principal) {
  cimxml::Request req;
  std::string err;
  if (!cimxml::decode_request(body, req, &err)) {
    broker.log("refused request: %s", err.c_str());
    HttpAnswer a;
    a.status = 400;
    a.headers.push_back("CIMError: request-not-well-formed");
    return a;
  }
  void* arena = native_arena_begin();
  CMPIContext* ctx = native_new_CMPIContext(nullptr);
  CMPIUint32 flags = invocation_flags(req);
  CMAddContextEntry(ctx, CMPIInvocationFlags, &flags, CMPI_uint32);
  CMAddContextEntry(ctx, CMPIPrincipal, principal.c_str(), CMPI_chars);
  CMAddContextEntry(ctx, CMPIInitNameSpace, req.ns.c_str(), CMPI_chars);
  HttpAnswer a = req.intrinsic ? run_intrinsic(broker, req, ctx) : run_extrinsic(broker, req, ctx);
  native_arena_end(arena);
  return a;
}

void serve_connection(Broker& broker, const ServerConfig& cfg, int fd) {
  struct timeval tv {
    cfg.io_timeout_ms / 1000, (cfg.io_timeout_ms % 1000) * 1000
  };
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  TlsSession tls;
  Stream stream = socket_stream(&fd);
  if (cfg.tls) {
    std::string err;
    if (!tls.accept(cfg.tls, fd, err)) {
      broker.log("TLS handshake failed: %s", err.c_str());
      close(fd);
      return;
    }
    stream = tls.stream();
  }
  serve_stream(broker, cfg, stream);
  tls.close();
  close(fd);
}

void serve_stream(Broker& broker, const ServerConfig& cfg, Stream& stream) {
  HttpRequest req;
  int fail = 0;
  if (!read_http_request(stream, cimxml::kMaxDocument, req, fail)) {
    if (fail) {
      HttpAnswer a;
      a.status = fail;
      send_answer(stream, a);
    }
    return;
  }
  std::string principal;
  if (cfg.auth) {
    const std::string* h = req.header("Authorization");
    std::string user, password;
    bool ok = h && parse_basic_auth(*h, user, password) && same_secret(user, cfg.user) &&
              same_secret(password, cfg.password);
    if (!ok) {
      broker.log("login refused%s", h ? " (wrong user name or password)" : " (no credentials)");
      HttpAnswer a;
      a.status = 401;
      a.headers.push_back(std::string("WWW-Authenticate: Basic realm=\"") + kRealm + "\"");
      send_answer(stream, a);
      return;
    }
    principal = user;
  }
  if (req.method != "POST" && req.method != "M-POST") {
    HttpAnswer a;
    a.status = 405;
    a.headers.push_back("Allow: POST");
    send_answer(stream, a);
    return;
  }
  send_answer(stream, answer_cim_request(broker, req.body, principal));
}

}  // namespace cimbroker
