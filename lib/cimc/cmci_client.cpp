// The CIM client of cmci.h: each operation is one CIM-XML POST over libcurl.
#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "cimxml_codec.h"
#include "cmci.h"
#include "cmci_convert.h"

namespace {

constexpr long kDefaultConnectMs = 10000;
constexpr long kDefaultTotalMs = 120000;
constexpr const char kCimomPath[] = "/cimom";

struct ClientData {
  std::string host, scheme, port, user, pwd;
  int verify = CMCI_VERIFY_PEER;
  bool has_trust = false;
  std::string trust, cert, key;
  long connect_ms = kDefaultConnectMs;
  long total_ms = kDefaultTotalMs;
  unsigned long next_id = 1000;
  cmciPerform perform = nullptr;  // null: each request on a connection of its own
  void* perform_ctx = nullptr;
};

ClientData* data_of(CMCIClient* cl) { return cl ? static_cast<ClientData*>(cl->hdl) : nullptr; }

void set_status(CMPIStatus* rc, CMPIrc code, const char* msg = nullptr) {
  if (!rc) return;
  *rc = native_status(code, msg && *msg ? msg : nullptr);
}

void set_status(CMPIStatus* rc, CMPIrc code, const std::string& msg) {
  set_status(rc, code, msg.c_str());
}

// Runs one operation of the client table: no exception leaves it (the table is called
// from C); running out of memory is a failure status.
template <typename R, typename F>
R guarded(CMPIStatus* rc, R fallback, F f) {
  try {
    return f();
  } catch (...) {
    set_status(rc, CMPI_RC_ERR_FAILED, "out of memory");
    return fallback;
  }
}

CMPIData null_data() {
  CMPIData d;
  std::memset(&d, 0, sizeof d);
  d.type = CMPI_null;
  d.state = CMPI_nullValue;
  return d;
}

// A host name, an IPv4 address or an IPv6 address: nothing that could change the URL.
bool valid_host(const std::string& h) {
  if (h.empty() || h.size() > 255) return false;
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

bool valid_port(const std::string& p) {
  if (p.empty() || p.size() > 5) return false;
  long v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v > 0 && v <= 65535;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Received {
  std::string body;
  bool too_large = false;
  std::string cim_error;  // the CIMError header, if any
};

size_t on_body(char* p, size_t size, size_t n, void* user) {
  Received* r = static_cast<Received*>(user);
  size_t len = size * n;
  if (r->body.size() + len > cimxml::kMaxDocument) {
    r->too_large = true;
    return 0;  // ends the transfer
  }
  r->body.append(p, len);
  return len;
}

size_t on_header(char* p, size_t size, size_t n, void* user) {
  Received* r = static_cast<Received*>(user);
  size_t len = size * n;
  std::string line(p, len);
  static const char kName[] = "cimerror:";
  if (line.size() > sizeof kName - 1 && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
    std::string v = line.substr(sizeof kName - 1);
    std::size_t b = v.find_first_not_of(" \t");
    std::size_t e = v.find_last_not_of(" \t\r\n");
    r->cim_error = b == std::string::npos ? "" : v.substr(b, e - b + 1);
  }
  return len;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One CIM operation: posts body, checks the transport and HTTP status, decodes the answer
// and turns a CIM error into the status. True when resp holds a good answer.
bool transact(ClientData& c, const std::string& method, const std::string& cimobject,
              const std::string& body, const std::string& id, cimxml::Response& resp,
              CMPIStatus* rc) {
  global_init();
  std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
  if (!h) {
    set_status(rc, CMPI_RC_ERR_FAILED, "cannot create a transfer handle");
    return false;
  }
  const bool v6 = c.host.find(':') != std::string::npos;
  const std::string url =
      c.scheme + "://" + (v6 ? "[" + c.host + "]" : c.host) + ":" + c.port + kCimomPath;
  std::unique_ptr<curl_slist, CurlFree> headers;
  const std::string lines[] = {
      cimxml::kHdrContentType,
      "Accept:",
      "Expect:",
      cimxml::kHdrProtocol,
      cimxml::kHdrOperation,
      std::string(cimxml::kHdrMethod) + method,
      std::string(cimxml::kHdrObject) + cimobject,
  };
  curl_slist* list = nullptr;
  for (const std::string& l : lines) {
    curl_slist* next = curl_slist_append(list, l.c_str());
    if (!next) {
      curl_slist_free_all(list);
      set_status(rc, CMPI_RC_ERR_FAILED, "out of memory");
      return false;
    }
    list = next;
  }
  headers.reset(list);

  Received got;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_POST, 1L);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &got);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &got);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, c.connect_ms);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, c.total_ms);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  if (!c.user.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(e, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, c.pwd.c_str());
  }
  if (c.scheme == "https") {
    const long verify = c.verify == CMCI_VERIFY_NONE ? 0L : 1L;
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (verify && c.has_trust) {
      // An empty trust store trusts nobody: /dev/null holds no certificate.
      curl_easy_setopt(e, CURLOPT_CAINFO, c.trust.empty() ? "/dev/null" : c.trust.c_str());
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (!c.cert.empty()) curl_easy_setopt(e, CURLOPT_SSLCERT, c.cert.c_str());
    if (!c.key.empty()) curl_easy_setopt(e, CURLOPT_SSLKEY, c.key.c_str());
  }

  CURLcode res =
      c.perform ? static_cast<CURLcode>(c.perform(c.perform_ctx, e)) : curl_easy_perform(e);
  if (got.too_large) {
    set_status(rc, CMPI_RC_ERR_FAILED, "answer from " + url + " is larger than the limit");
    return false;
  }
  if (res != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(res);
    std::string msg = "request to " + url + " failed: " + why;
    if (res == CURLE_PEER_FAILED_VERIFICATION || res == CURLE_SSL_CACERT_BADFILE)
      msg = std::string(CMCI_MSG_CERT_NOT_VERIFIED) + ": " + msg;
    set_status(rc, CMPI_RC_ERR_FAILED, msg);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status == 401) {
    set_status(rc, CMPI_RC_ERR_ACCESS_DENIED, "login refused by " + url + " (HTTP 401)");
    return false;
  }
  if (status != 200) {
    std::string msg = "HTTP status " + std::to_string(status) + " from " + url;
    if (!got.cim_error.empty()) msg += " (CIMError: " + got.cim_error + ")";
    set_status(rc, CMPI_RC_ERR_FAILED, msg);
    return false;
  }
  std::string why;
  if (!cimxml::decode_response(got.body, resp, &why)) {
    set_status(rc, CMPI_RC_ERR_FAILED, "bad answer from " + url + ": " + why);
    return false;
  }
  if (resp.id != id) {
    set_status(rc, CMPI_RC_ERR_FAILED, "answer from " + url + " is for another request");
    return false;
  }
  if (resp.has_error) {
    // Codes outside the CIM status codes are failures that keep the server's number.
    const bool known = resp.error_code > 0 && resp.error_code <= CMPI_RC_ERR_METHOD_NOT_FOUND;
    std::string msg = resp.error_description;
    if (!known || msg.empty())
      msg = "CIM error " + std::to_string(resp.error_code) + (msg.empty() ? "" : ": " + msg);
    set_status(rc, known ? static_cast<CMPIrc>(resp.error_code) : CMPI_RC_ERR_FAILED, msg);
    return false;
  }
  return true;
}

bool path_of(const CMPIObjectPath* op, cimxml::ObjectPath& p, CMPIStatus* rc) {
  std::string why;
  if (!op) {
    set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER, "no object path");
    return false;
  }
  if (!cimc::from_native_path(op, p, &why)) {
    set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER, why);
    return false;
  }
  return true;
}

bool ready(CMCIClient* cl, CMPIStatus* rc) {
  if (!data_of(cl)) {
    set_status(rc, CMPI_RC_ERR_INVALID_HANDLE, "no client");
    return false;
  }
  return true;
}

void add_flags(std::vector<cimxml::IParamValue>& params, CMPIFlags flags, bool local, bool deep,
               bool quals, bool origin) {
  if (local)
    params.push_back(cimxml::IParamValue::of_bool("LocalOnly", flags & CMPI_FLAG_LocalOnly));
  if (deep)
    params.push_back(
        cimxml::IParamValue::of_bool("DeepInheritance", flags & CMPI_FLAG_DeepInheritance));
  if (quals)
    params.push_back(
        cimxml::IParamValue::of_bool("IncludeQualifiers", flags & CMPI_FLAG_IncludeQualifiers));
  if (origin)
    params.push_back(
        cimxml::IParamValue::of_bool("IncludeClassOrigin", flags & CMPI_FLAG_IncludeClassOrigin));
}

void add_property_list(std::vector<cimxml::IParamValue>& params, char** properties) {
  if (!properties) return;
  std::vector<std::string> names;
  for (char** p = properties; *p; ++p) names.emplace_back(*p);
  params.push_back(cimxml::IParamValue::of_value(
      "PropertyList", cimxml::Value::array(cimxml::Type::String, names)));
}

// An intrinsic call on op's namespace.
bool intrinsic(CMCIClient* cl, const char* method, const std::string& ns,
               std::vector<cimxml::IParamValue> params, cimxml::Response& resp, CMPIStatus* rc) {
  ClientData& c = *data_of(cl);
  const std::string id = std::to_string(c.next_id++);
  std::string body = cimxml::encode_imethod_call(id, method, ns, params);
  return transact(c, method, cimxml::cimobject_for_namespace(ns), body, id, resp, rc);
}

// An enumeration of the given objects (each copied into the array; the array owns them).
template <typename Make>
CMPIEnumeration* enumeration_of(std::size_t n, CMPIType type, Make make, CMPIStatus* rc) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIArray* arr = native_new_CMPIArray(static_cast<CMPICount>(n), type, &st);
  if (!arr) {
    set_status(rc, CMPI_RC_ERR_FAILED, "out of memory");
    return nullptr;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::string why;
    CMPIValue v;
    std::memset(&v, 0, sizeof v);
    if (!make(i, v, &why)) {
      CMRelease(arr);
      set_status(rc, CMPI_RC_ERR_FAILED, "bad answer: " + why);
      return nullptr;
    }
    CMSetArrayElementAt(arr, static_cast<CMPICount>(i), &v, type);
    if (type == CMPI_ref)
      CMRelease(v.ref);
    else if (type == CMPI_instance)
      CMRelease(v.inst);
  }
  CMPIEnumeration* en = native_new_CMPIEnumeration(arr, &st);
  if (!en) {
    CMRelease(arr);
    set_status(rc, CMPI_RC_ERR_FAILED, "out of memory");
    return nullptr;
  }
  set_status(rc, CMPI_RC_OK);
  return en;
}

// ---------------------------------------------------------------- class objects

struct ClassData {
  std::string name, superclass, xml;
};

CMPIConstClass* new_class(const ClassData& d);

CMPIStatus cls_release(CMPIConstClass* cc) {
  if (cc) {
    delete static_cast<ClassData*>(cc->hdl);
    delete cc;
  }
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIConstClass* cls_clone(CMPIConstClass* cc, CMPIStatus* rc) {
  if (!cc) {
    set_status(rc, CMPI_RC_ERR_INVALID_HANDLE);
    return nullptr;
  }
  CMPIConstClass* n = guarded<CMPIConstClass*>(
      rc, nullptr, [&] { return new_class(*static_cast<ClassData*>(cc->hdl)); });
  set_status(rc, n ? CMPI_RC_OK : CMPI_RC_ERR_FAILED);
  return n;
}

CMPIString* cls_string(CMPIConstClass* cc, std::string ClassData::*field, CMPIStatus* rc) {
  if (!cc) {
    set_status(rc, CMPI_RC_ERR_INVALID_HANDLE);
    return nullptr;
  }
  return native_new_CMPIString((static_cast<const ClassData*>(cc->hdl)->*field).c_str(), rc);
}

CMPIString* cls_name(CMPIConstClass* cc, CMPIStatus* rc) {
  return cls_string(cc, &ClassData::name, rc);
}
CMPIString* cls_super(CMPIConstClass* cc, CMPIStatus* rc) {
  return cls_string(cc, &ClassData::superclass, rc);
}
CMPIString* cls_xml(CMPIConstClass* cc, CMPIStatus* rc) {
  return cls_string(cc, &ClassData::xml, rc);
}

CMPIConstClassFT kClassFT = {1, cls_release, cls_clone, cls_name, cls_super, cls_xml};

CMPIConstClass* new_class(const ClassData& d) {
  auto* data = new (std::nothrow) ClassData(d);
  auto* cc = data ? new (std::nothrow) CMPIConstClass{data, &kClassFT} : nullptr;
  if (!cc) delete data;
  return cc;
}

// ---------------------------------------------------------------- the client table

CMCIClient* new_client(const ClientData& d);

CMPIStatus cl_release(CMCIClient* cl) {
  if (cl) {
    ClientData* d = data_of(cl);
    if (d) {
      // The password does not outlive the client in memory we give back.
      std::fill(d->pwd.begin(), d->pwd.end(), '\0');
      delete d;
    }
    delete cl;
  }
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMCIClient* cl_clone_op(CMCIClient* cl, CMPIStatus* rc) {
  if (!ready(cl, rc)) return nullptr;
  CMCIClient* n = new_client(*data_of(cl));
  set_status(rc, n ? CMPI_RC_OK : CMPI_RC_ERR_FAILED);
  return n;
}

CMPIInstance* cl_get_instance_op(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                 char** properties, CMPIStatus* rc) {
  cimxml::ObjectPath p;
  if (!ready(cl, rc) || !path_of(op, p, rc)) return nullptr;
  std::string ns = p.ns;
  cimxml::ObjectPath name = p;
  name.ns.clear();
  name.host.clear();
  std::vector<cimxml::IParamValue> params{cimxml::IParamValue::of_instance("InstanceName", name)};
  add_flags(params, flags, true, false, true, true);
  add_property_list(params, properties);
  cimxml::Response r;
  if (!intrinsic(cl, "GetInstance", ns, params, r, rc)) return nullptr;
  if (r.instances.size() != 1 && r.named_instances.size() != 1) {
    set_status(rc, CMPI_RC_ERR_FAILED, "GetInstance answered without one instance");
    return nullptr;
  }
  std::string why;
  CMPIInstance* inst = r.instances.size() == 1
                           ? cimc::to_native_instance(r.instances[0], p, ns, &why)
                           : cimc::to_native_instance(r.named_instances[0].instance,
                                                      r.named_instances[0].path, ns, &why);
  if (!inst) {
    set_status(rc, CMPI_RC_ERR_FAILED, "bad answer: " + why);
    return nullptr;
  }
  set_status(rc, CMPI_RC_OK);
  return inst;
}

CMPIEnumeration* cl_enum_instance_names_op(CMCIClient* cl, CMPIObjectPath* op, CMPIStatus* rc) {
  cimxml::ObjectPath p;
  if (!ready(cl, rc) || !path_of(op, p, rc)) return nullptr;
  cimxml::Response r;
  if (!intrinsic(cl, "EnumerateInstanceNames", p.ns,
                 {cimxml::IParamValue::of_class("ClassName", p.classname)}, r, rc))
    return nullptr;
  return enumeration_of(
      r.instance_names.size(), CMPI_ref,
      [&](std::size_t i, CMPIValue& v, std::string* why) {
        v.ref = cimc::to_native_path(r.instance_names[i], p.ns, why);
        return v.ref != nullptr;
      },
      rc);
}

CMPIEnumeration* cl_enum_instances_op(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                      char** properties, CMPIStatus* rc) {
  cimxml::ObjectPath p;
  if (!ready(cl, rc) || !path_of(op, p, rc)) return nullptr;
  std::vector<cimxml::IParamValue> params{cimxml::IParamValue::of_class("ClassName", p.classname)};
  add_flags(params, flags, true, true, true, true);
  add_property_list(params, properties);
  cimxml::Response r;
  if (!intrinsic(cl, "EnumerateInstances", p.ns, params, r, rc)) return nullptr;
  if (r.kind == cimxml::ReturnKind::Instances) {
    return enumeration_of(
        r.instances.size(), CMPI_instance,
        [&](std::size_t i, CMPIValue& v, std::string* why) {
          v.inst = cimc::to_native_instance(r.instances[i], cimxml::ObjectPath(), p.ns, why);
          return v.inst != nullptr;
        },
        rc);
  }
  return enumeration_of(
      r.named_instances.size(), CMPI_instance,
      [&](std::size_t i, CMPIValue& v, std::string* why) {
        v.inst = cimc::to_native_instance(r.named_instances[i].instance, r.named_instances[i].path,
                                          p.ns, why);
        return v.inst != nullptr;
      },
      rc);
}

CMPIData cl_invoke_method_op(CMCIClient* cl, CMPIObjectPath* op, const char* method, CMPIArgs* in,
                             CMPIArgs* out, CMPIStatus* rc) {
  cimxml::ObjectPath p;
  if (!ready(cl, rc) || !path_of(op, p, rc)) return null_data();
  if (!method || !*method) {
    set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER, "no method name");
    return null_data();
  }
  std::vector<cimxml::ParamValue> params;
  if (in) {
    CMPICount n = CMGetArgCount(in, nullptr);
    for (CMPICount i = 0; i < n; ++i) {
      CMPIString* name = nullptr;
      CMPIData d = CMGetArgAt(in, i, &name, nullptr);
      cimxml::ParamValue pv;
      const char* cn = name ? CMGetCharsPtr(name, nullptr) : nullptr;
      pv.name = cn ? cn : "";
      std::string why;
      if (!cimc::from_native_data(d, pv.value, &why)) {
        set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER, "argument " + pv.name + ": " + why);
        return null_data();
      }
      params.push_back(std::move(pv));
    }
  }
  ClientData& c = *data_of(cl);
  const std::string id = std::to_string(c.next_id++);
  cimxml::ObjectPath target = p;
  target.host.clear();
  std::string body = cimxml::encode_method_call(id, method, target, params);
  cimxml::Response r;
  if (!transact(c, method, cimxml::cimobject_for_path(target), body, id, r, rc)) return null_data();
  std::string why;
  if (out) {
    for (const cimxml::ParamValue& pv : r.out_params) {
      CMPIData d;
      if (!cimc::to_native_data(pv.value, d, &why)) {
        set_status(rc, CMPI_RC_ERR_FAILED, "bad answer: " + why);
        return null_data();
      }
      CMAddArg(out, pv.name.c_str(), (d.state & CMPI_nullValue) ? nullptr : &d.value, d.type);
      cimc::release_native_data(d);
    }
  }
  CMPIData ret = null_data();
  if (r.has_return_value && !cimc::to_native_data(r.return_value, ret, &why)) {
    set_status(rc, CMPI_RC_ERR_FAILED, "bad answer: " + why);
    return null_data();
  }
  set_status(rc, CMPI_RC_OK);
  return ret;
}

CMPIConstClass* cl_get_class_op(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                char** properties, CMPIStatus* rc) {
  cimxml::ObjectPath p;
  if (!ready(cl, rc) || !path_of(op, p, rc)) return nullptr;
  std::vector<cimxml::IParamValue> params{cimxml::IParamValue::of_class("ClassName", p.classname)};
  add_flags(params, flags, true, false, true, true);
  add_property_list(params, properties);
  cimxml::Response r;
  if (!intrinsic(cl, "GetClass", p.ns, params, r, rc)) return nullptr;
  if (r.classes.size() != 1) {
    set_status(rc, CMPI_RC_ERR_FAILED, "GetClass answered without one class");
    return nullptr;
  }
  CMPIConstClass* cc = new_class({r.classes[0].name, r.classes[0].superclass, r.classes[0].xml});
  set_status(rc, cc ? CMPI_RC_OK : CMPI_RC_ERR_FAILED);
  return cc;
}

CMPIEnumeration* cl_enum_class_names_op(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                        CMPIStatus* rc) {
  cimxml::ObjectPath p;
  if (!ready(cl, rc) || !path_of(op, p, rc)) return nullptr;
  std::vector<cimxml::IParamValue> params;
  if (!p.classname.empty())
    params.push_back(cimxml::IParamValue::of_class("ClassName", p.classname));
  add_flags(params, flags, false, true, false, false);
  cimxml::Response r;
  if (!intrinsic(cl, "EnumerateClassNames", p.ns, params, r, rc)) return nullptr;
  return enumeration_of(
      r.class_names.size(), CMPI_ref,
      [&](std::size_t i, CMPIValue& v, std::string* why) {
        cimxml::ObjectPath cp;
        cp.ns = p.ns;
        cp.classname = r.class_names[i];
        v.ref = cimc::to_native_path(cp, p.ns, why);
        return v.ref != nullptr;
      },
      rc);
}

// The table's entries.
CMCIClient* cl_clone(CMCIClient* cl, CMPIStatus* rc) {
  return guarded<CMCIClient*>(rc, nullptr, [&] { return cl_clone_op(cl, rc); });
}
CMPIInstance* cl_get_instance(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                              char** properties, CMPIStatus* rc) {
  return guarded<CMPIInstance*>(rc, nullptr,
                                [&] { return cl_get_instance_op(cl, op, flags, properties, rc); });
}
CMPIEnumeration* cl_enum_instance_names(CMCIClient* cl, CMPIObjectPath* op, CMPIStatus* rc) {
  return guarded<CMPIEnumeration*>(rc, nullptr,
                                   [&] { return cl_enum_instance_names_op(cl, op, rc); });
}
CMPIEnumeration* cl_enum_instances(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                   char** properties, CMPIStatus* rc) {
  return guarded<CMPIEnumeration*>(
      rc, nullptr, [&] { return cl_enum_instances_op(cl, op, flags, properties, rc); });
}
CMPIData cl_invoke_method(CMCIClient* cl, CMPIObjectPath* op, const char* method, CMPIArgs* in,
                          CMPIArgs* out, CMPIStatus* rc) {
  return guarded<CMPIData>(rc, null_data(),
                           [&] { return cl_invoke_method_op(cl, op, method, in, out, rc); });
}
CMPIConstClass* cl_get_class(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags, char** properties,
                             CMPIStatus* rc) {
  return guarded<CMPIConstClass*>(rc, nullptr,
                                  [&] { return cl_get_class_op(cl, op, flags, properties, rc); });
}
CMPIEnumeration* cl_enum_class_names(CMCIClient* cl, CMPIObjectPath* op, CMPIFlags flags,
                                     CMPIStatus* rc) {
  return guarded<CMPIEnumeration*>(rc, nullptr,
                                   [&] { return cl_enum_class_names_op(cl, op, flags, rc); });
}

// The operations this client does not carry.
CMPIObjectPath* cl_create_instance(CMCIClient*, CMPIObjectPath*, CMPIInstance*, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "CreateInstance is not supported by this client");
  return nullptr;
}
CMPIStatus cl_set_instance(CMCIClient*, CMPIObjectPath*, CMPIInstance*, CMPIFlags, char**) {
  return native_status(CMPI_RC_ERR_NOT_SUPPORTED, "ModifyInstance is not supported by this client");
}
CMPIStatus cl_delete_instance(CMCIClient*, CMPIObjectPath*) {
  return native_status(CMPI_RC_ERR_NOT_SUPPORTED, "DeleteInstance is not supported by this client");
}
CMPIEnumeration* cl_exec_query(CMCIClient*, CMPIObjectPath*, const char*, const char*,
                               CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "ExecQuery is not supported by this client");
  return nullptr;
}
CMPIEnumeration* cl_associators(CMCIClient*, CMPIObjectPath*, const char*, const char*, const char*,
                                const char*, CMPIFlags, char**, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "Associators is not supported by this client");
  return nullptr;
}
CMPIEnumeration* cl_associator_names(CMCIClient*, CMPIObjectPath*, const char*, const char*,
                                     const char*, const char*, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "AssociatorNames is not supported by this client");
  return nullptr;
}
CMPIEnumeration* cl_references(CMCIClient*, CMPIObjectPath*, const char*, const char*, CMPIFlags,
                               char**, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "References is not supported by this client");
  return nullptr;
}
CMPIEnumeration* cl_reference_names(CMCIClient*, CMPIObjectPath*, const char*, const char*,
                                    CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "ReferenceNames is not supported by this client");
  return nullptr;
}
CMPIStatus cl_set_property(CMCIClient*, CMPIObjectPath*, const char*, CMPIValue*, CMPIType) {
  return native_status(CMPI_RC_ERR_NOT_SUPPORTED, "SetProperty is not supported by this client");
}
CMPIData cl_get_property(CMCIClient*, CMPIObjectPath*, const char*, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "GetProperty is not supported by this client");
  return null_data();
}
CMPIEnumeration* cl_enum_classes(CMCIClient*, CMPIObjectPath*, CMPIFlags, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED, "EnumerateClasses is not supported by this client");
  return nullptr;
}

CMCIClientFT kClientFT = {
    1,
    cl_release,
    cl_clone,
    cl_get_instance,
    cl_create_instance,
    cl_set_instance,
    cl_delete_instance,
    cl_exec_query,
    cl_enum_instance_names,
    cl_enum_instances,
    cl_associators,
    cl_associator_names,
    cl_references,
    cl_reference_names,
    cl_invoke_method,
    cl_set_property,
    cl_get_property,
    cl_get_class,
    cl_enum_class_names,
    cl_enum_classes,
};

CMCIClient* new_client(const ClientData& d) {
  auto* data = new (std::nothrow) ClientData(d);
  auto* cl = data ? new (std::nothrow) CMCIClient{data, &kClientFT} : nullptr;
  if (!cl) delete data;
  return cl;
}

}  // namespace

extern "C" {

CMCIClient* cmciConnect2(const char* hn, const char* scheme, const char* port, const char* user,
                         const char* pwd, int verifyMode, const char* trustStore,
                         const char* certFile, const char* keyFile, CMPIStatus* rc) {
  try {
    ClientData d;
    d.host = hn ? hn : "localhost";
    d.scheme = scheme && *scheme ? scheme : "http";
    if (d.scheme != "http" && d.scheme != "https") {
      set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER, "scheme must be http or https");
      return nullptr;
    }
    d.port = port && *port ? port : (d.scheme == "https" ? "5989" : "5988");
    if (!valid_host(d.host) || !valid_port(d.port)) {
      set_status(rc, CMPI_RC_ERR_INVALID_PARAMETER, "bad host or port");
      return nullptr;
    }
    d.user = user ? user : "";
    d.pwd = pwd ? pwd : "";
    d.verify = verifyMode == CMCI_VERIFY_NONE ? CMCI_VERIFY_NONE : CMCI_VERIFY_PEER;
    d.has_trust = trustStore != nullptr;
    d.trust = trustStore ? trustStore : "";
    d.cert = certFile ? certFile : "";
    d.key = keyFile ? keyFile : "";
    CMCIClient* cl = new_client(d);
    std::fill(d.pwd.begin(), d.pwd.end(), '\0');
    set_status(rc, cl ? CMPI_RC_OK : CMPI_RC_ERR_FAILED, cl ? "" : "out of memory");
    return cl;
  } catch (...) {
    set_status(rc, CMPI_RC_ERR_FAILED, "out of memory");
    return nullptr;
  }
}

CMCIClient* cmciConnect(const char* hn, const char* scheme, const char* port, const char* user,
                        const char* pwd, CMPIStatus* rc) {
  return cmciConnect2(hn, scheme, port, user, pwd, CMCI_VERIFY_PEER, nullptr, nullptr, nullptr, rc);
}

void cmciSetTimeouts(CMCIClient* cl, long connect_ms, long total_ms) {
  ClientData* d = data_of(cl);
  if (!d) return;
  if (connect_ms > 0) d->connect_ms = connect_ms;
  if (total_ms > 0) d->total_ms = total_ms;
}

void cmciSetPerform(CMCIClient* cl, cmciPerform perform, void* ctx) {
  ClientData* d = data_of(cl);
  if (!d) return;
  d->perform = perform;
  d->perform_ctx = ctx;
}

CMPIObjectPath* newCMPIObjectPath(const char* ns, const char* cn, CMPIStatus* rc) {
  return native_new_CMPIObjectPath(ns, cn, rc);
}
CMPIArgs* newCMPIArgs(CMPIStatus* rc) { return native_new_CMPIArgs(rc); }
CMPIString* newCMPIString(const char* data, CMPIStatus* rc) {
  return native_new_CMPIString(data, rc);
}
CMPIArray* newCMPIArray(CMPICount count, CMPIType type, CMPIStatus* rc) {
  return native_new_CMPIArray(count, type, rc);
}
CMPIInstance* newCMPIInstance(CMPIObjectPath* op, CMPIStatus* rc) {
  return native_new_CMPIInstance(op, rc);
}
CMPIDateTime* newCMPIDateTimeFromChars(const char* utcTime, CMPIStatus* rc) {
  return native_new_CMPIDateTime_fromChars(utcTime, rc);
}

}  // extern "C"
