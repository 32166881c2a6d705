#include "orv_forward.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cimxml_codec.h"
#include "cmpimacs.h"
#include "vendor_kit.h"

namespace passthru {
namespace {

using cimxml::Type;
using cimxml::Value;

constexpr const char kSettingsFile[] = "/etc/cim/lab/passthru.conf";

struct Settings {
  std::string url, user, password, ca_file, ns;
};

bool settings(Settings* s, std::string* why) {
  orvsim::Scenario sc;
  if (!orvsim::Scenario::load(kSettingsFile, sc, why)) return false;
  const orvsim::Section* orv = sc.first("orv");
  if (!orv || !orv->get("url")) {
    *why = std::string("no [orv] url in ") + kSettingsFile;
    return false;
  }
  s->url = *orv->get("url");
  s->user = orv->get_or("user", "");
  s->ca_file = orv->get_or("ca_file", "");
  s->ns = orv->get_or("namespace", "root/cimv2");
  if (auto pf = orv->get("password_file")) {
    std::ifstream in(*pf);
    std::getline(in, s->password);
    if (!in && s->password.empty()) {
      *why = "cannot read the password file " + *pf;
      return false;
    }
  }
  return true;
}

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > cimxml::kMaxDocument) return 0;
  body->append(data, size * n);
  return size * n;
}

// One CIM-XML exchange with the controller; false with *why on a transport failure.
bool post(const Settings& s, const std::string& body, const std::string& method,
          const std::string& object, cimxml::Response* out, std::string* why) {
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  if (!c) {
    *why = "no transfer handle";
    return false;
  }
  curl_slist* raw = nullptr;
  raw = curl_slist_append(raw, cimxml::kHdrContentType);
  raw = curl_slist_append(raw, cimxml::kHdrProtocol);
  raw = curl_slist_append(raw, cimxml::kHdrOperation);
  raw = curl_slist_append(raw, (std::string(cimxml::kHdrMethod) + method).c_str());
  raw = curl_slist_append(raw, (std::string(cimxml::kHdrObject) + object).c_str());
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(raw, curl_slist_free_all);
  std::string answer;
  const std::string url = s.url + "/cimom";
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(c.get(), CURLOPT_USERNAME, s.user.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PASSWORD, s.password.c_str());
  if (!s.ca_file.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, s.ca_file.c_str());
  curl_easy_setopt(c.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 180L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &answer);
  CURLcode rc = curl_easy_perform(c.get());
  if (rc != CURLE_OK) {
    *why = std::string("the controller cannot be reached: ") + curl_easy_strerror(rc);
    return false;
  }
  if (!cimxml::decode_response(answer, *out, why)) {
    *why = "the controller's answer is malformed: " + *why;
    return false;
  }
  return true;
}

bool to_value(CMPIData d, Value* v) {
  if (d.state & CMPI_nullValue) return false;
  std::string t;
  Type type;
  switch (d.type) {
    case CMPI_string:
      *v = Value::scalar(Type::String, labvendor::chars(d.value.string));
      return true;
    case CMPI_chars:
      *v = Value::scalar(Type::String, d.value.chars ? d.value.chars : "");
      return true;
    case CMPI_boolean:
      *v = Value::scalar(Type::Boolean, d.value.boolean ? "TRUE" : "FALSE");
      return true;
    case CMPI_uint8:
      type = Type::Uint8;
      t = std::to_string(d.value.uint8);
      break;
    case CMPI_uint16:
      type = Type::Uint16;
      t = std::to_string(d.value.uint16);
      break;
    case CMPI_uint32:
      type = Type::Uint32;
      t = std::to_string(d.value.uint32);
      break;
    case CMPI_uint64:
      type = Type::Uint64;
      t = std::to_string(d.value.uint64);
      break;
    case CMPI_sint8:
      type = Type::Sint8;
      t = std::to_string(d.value.sint8);
      break;
    case CMPI_sint16:
      type = Type::Sint16;
      t = std::to_string(d.value.sint16);
      break;
    case CMPI_sint32:
      type = Type::Sint32;
      t = std::to_string(d.value.sint32);
      break;
    case CMPI_sint64:
      type = Type::Sint64;
      t = std::to_string(d.value.sint64);
      break;
    default:
      return false;
  }
  *v = Value::scalar(type, t);
  return true;
}

CMPIStatus failed(const CMPIBroker* b, const std::string& why) {
  labvendor::record(kRecordFile, "  forward failed: " + why);
  return labvendor::status(b, CMPI_RC_ERR_FAILED, why);
}

}  // namespace

bool forwarded_class(const CMPIObjectPath* ref) {
  const char* cn = ref ? labvendor::chars(CMGetClassName(ref, nullptr)) : "";
  return strcasecmp(cn, "NUV_SoftwareInstallationService") == 0 ||
         strcasecmp(cn, "CIM_ConcreteJob") == 0;
}

CMPIStatus forward_method(const CMPIBroker* b, const CMPIResult* rslt, const CMPIObjectPath* ref,
                          const char* method, const CMPIArgs* in) {
  Settings s;
  std::string why;
  if (!settings(&s, &why)) return failed(b, why);
  cimxml::ObjectPath target;
  target.ns = s.ns;
  target.classname = labvendor::chars(CMGetClassName(ref, nullptr));
  unsigned keys = CMGetKeyCount(ref, nullptr);
  for (unsigned i = 0; i < keys; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetKeyAt(ref, i, &name, nullptr);
    Value v;
    if (to_value(d, &v)) target.keys.push_back({labvendor::chars(name), v});
  }
  std::vector<cimxml::ParamValue> params;
  unsigned args = in ? CMGetArgCount(in, nullptr) : 0;
  for (unsigned i = 0; i < args; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetArgAt(in, i, &name, nullptr);
    Value v;
    if (to_value(d, &v)) params.push_back({labvendor::chars(name), v});
  }
  cimxml::Response r;
  if (!post(s, cimxml::encode_method_call("1", method, target, params), method,
            cimxml::cimobject_for_path(target), &r, &why))
    return failed(b, why);
  if (r.has_error)
    return labvendor::status(b, static_cast<CMPIrc>(r.error_code), r.error_description);
  const std::string* ret = r.has_return_value ? r.return_value.text() : nullptr;
  if (ret) {
    CMPIUint32 v = static_cast<CMPIUint32>(std::strtoul(ret->c_str(), nullptr, 10));
    CMReturnData(rslt, &v, CMPI_uint32);
  }
  CMReturnDone(rslt);
  return labvendor::ok();
}

CMPIStatus forward_enum(const CMPIBroker* b, const CMPIResult* rslt, const CMPIObjectPath* ref,
                        bool names) {
  Settings s;
  std::string why;
  if (!settings(&s, &why)) return failed(b, why);
  const std::string cn = labvendor::chars(CMGetClassName(ref, nullptr));
  const char* op = names ? "EnumerateInstanceNames" : "EnumerateInstances";
  cimxml::Response r;
  if (!post(s,
            cimxml::encode_imethod_call("1", op, s.ns,
                                        {cimxml::IParamValue::of_class("ClassName", cn)}),
            op, cimxml::cimobject_for_namespace(s.ns), &r, &why))
    return failed(b, why);
  if (r.has_error)
    return labvendor::status(b, static_cast<CMPIrc>(r.error_code), r.error_description);
  const char* ns = labvendor::chars(CMGetNameSpace(ref, nullptr));
  auto local_path = [&](const cimxml::ObjectPath& p) {
    CMPIObjectPath* cop = CMNewObjectPath(b, ns, p.classname.c_str(), nullptr);
    for (const cimxml::KeyBinding& k : p.keys)
      if (cop && k.value.text()) CMAddKey(cop, k.name.c_str(), k.value.text()->c_str(), CMPI_chars);
    return cop;
  };
  for (const cimxml::ObjectPath& p : r.instance_names)
    if (CMPIObjectPath* cop = local_path(p)) CMReturnObjectPath(rslt, cop);
  for (const cimxml::NamedInstance& ni : r.named_instances) {
    CMPIObjectPath* cop = local_path(ni.path);
    CMPIInstance* ci = cop ? CMNewInstance(b, cop, nullptr) : nullptr;
    if (!ci) continue;
    for (const cimxml::Property& p : ni.instance.properties)
      if (p.value.type == Type::String && p.value.text())
        CMSetProperty(ci, p.name.c_str(), p.value.text()->c_str(), CMPI_chars);
    CMReturnInstance(rslt, ci);
  }
  CMReturnDone(rslt);
  return labvendor::ok();
}

}  // namespace passthru
