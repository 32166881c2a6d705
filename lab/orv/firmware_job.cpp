#include "firmware_job.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

#include "text.h"
#include "uri_fetch.h"

namespace orvsim {
namespace {

using cimxml::Type;
using cimxml::Value;

constexpr const char kServiceClass[] = "NUV_SoftwareInstallationService";
constexpr const char kCompleted[] = "Process Completed";

// The version of a firmware image: its first line is "ORVFW <version>".
std::optional<std::string> image_version(const std::string& image) {
  constexpr char kMagic[] = "ORVFW ";
  if (image.compare(0, sizeof kMagic - 1, kMagic) != 0) return std::nullopt;
  std::size_t end = image.find('\n');
  std::string v(txt::trim(image.substr(sizeof kMagic - 1, end - (sizeof kMagic - 1))));
  if (v.empty() || v.size() > 64) return std::nullopt;
  for (char ch : v)
    if (ch < 0x21 || ch > 0x7e) return std::nullopt;
  return v;
}

const std::string* param_text(const cimxml::Request& c, const char* name) {
  for (const cimxml::ParamValue& p : c.params)
    if (strcasecmp(p.name.c_str(), name) == 0) return p.value.text();
  return nullptr;
}

std::string key_text(const cimxml::ObjectPath& p, const char* name) {
  const cimxml::KeyBinding* k = p.key(name);
  const std::string* t = k ? k->value.text() : nullptr;
  return t ? *t : "";
}

}  // namespace

bool FirmwareService::configure(const Scenario& sc, SetVersion set_version, std::string* error) {
  const Section* fw = sc.first("firmware");
  if (!fw) return true;
  enabled_ = true;
  set_version_ = std::move(set_version);
  ns_ = fw->get_or("namespace", "root/cimv2");
  primary_ = fw->get_or("primary", "ORV");
  backup_ = fw->get_or("backup", "ORV-backup");
  record_ = fw->get_or("record", "/tmp/orvsim-firmware.log");
  start_job_ = fw->get_bool("job", true);
  error_ = fw->get("error");
  std::string list = fw->get_or("statuses",
                                "Initialization; Transfering file to ORV; updating firmware; "
                                "ORV rebooting; Process Completed");
  std::size_t start = 0;
  while (true) {
    std::size_t semi = list.find(';', start);
    std::string s(txt::trim(list.substr(start, semi == std::string::npos ? semi : semi - start)));
    if (s.empty()) {
      *error = "[firmware] statuses has an empty entry";
      return false;
    }
    if (s[0] == '!')
      s.erase(0, 1);
    else if (s != "-" && s.find('|') == std::string::npos)
      s = "0x0|" + s;
    statuses_.push_back(s);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return true;
}

void FirmwareService::record(const std::string& line) {
  if (FILE* f = std::fopen(record_.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::optional<std::string> FirmwareService::method(const cimxml::Request& c) {
  if (!enabled_ || c.intrinsic || strcasecmp(c.target.classname.c_str(), kServiceClass) != 0 ||
      strcasecmp(c.ns.c_str(), ns_.c_str()) != 0)
    return std::nullopt;
  auto fail = [&](int code, const std::string& text) {
    return cimxml::encode_error_response(c.id, c.method, false, code, text);
  };
  const std::string* uri = param_text(c, "URI");
  const std::string* op = param_text(c, "Update_Operation");
  std::string line = "InstallFromURI URI=" + (uri ? *uri : "<none>") +
                     " Update_Operation=" + (op ? *op : "<none>");
  if (strcasecmp(c.method.c_str(), "InstallFromURI") != 0) {
    record(line + " refused=method");
    return fail(17, "CIM_ERR_METHOD_NOT_FOUND: " + c.method);
  }
  const cimxml::ObjectPath& t = c.target;
  if (key_text(t, "SystemCreationClassName") != "NUV_ManagementController" ||
      key_text(t, "SystemName") != "ManagementController" ||
      key_text(t, "CreationClassName") != kServiceClass ||
      key_text(t, "Name") != "ORVSoftwareInstallatiIonService") {
    record(line + " refused=keys");
    return fail(6, "CIM_ERR_NOT_FOUND: " + cimxml::path_to_string(t));
  }
  if (!uri || uri->empty() || !op || (*op != "0" && *op != "1")) {
    record(line + " refused=arguments");
    return fail(4, "CIM_ERR_INVALID_PARAMETER: URI and Update_Operation (0 or 1) are required");
  }
  if (error_) {
    record(line + " refused=scenario");
    return fail(1, *error_);
  }
  std::string image, why;
  if (!fetch_uri(*uri, "file,http,https,ftp,tftp", 120, 256u << 20, &image, &why)) {
    record(line + " fetch=" + why);
    return fail(1, "CIM_ERR_FAILED: Unable to fetch the firmware image: " + why);
  }
  std::optional<std::string> version = image_version(image);
  if (!version) {
    record(line + " image=invalid");
    return fail(4, "CIM_ERR_INVALID_PARAMETER: not a firmware image");
  }
  record(line + " image=" + *version);
  if (start_job_) {
    std::lock_guard<std::mutex> lk(mu_);
    jobs_.push_back(Job{"ORV-FW-" + std::to_string(++count_), *version, *op == "1" ? 1 : 0});
  }
  Value ret = Value::scalar(Type::Uint32, "0");
  return cimxml::encode_method_response(c.id, c.method, &ret, {});
}

bool FirmwareService::jobs(const std::string& ns, const std::string& cls,
                           std::vector<cimxml::NamedInstance>* out) {
  if (!enabled_ || strcasecmp(cls.c_str(), "CIM_ConcreteJob") != 0 ||
      strcasecmp(ns.c_str(), ns_.c_str()) != 0)
    return false;
  std::lock_guard<std::mutex> lk(mu_);
  for (Job& j : jobs_) {
    const std::string& s = statuses_[j.at];
    if (j.at + 1 < statuses_.size()) ++j.at;
    if (s == "-") continue;
    std::size_t bar = s.find('|');
    unsigned long word = std::strtoul(s.substr(0, bar).c_str(), nullptr, 16);
    if (!j.applied && s.substr(bar + 1) == kCompleted && (word < 0x10 || word > 0x42)) {
      j.applied = true;
      record("completed " + j.id + " bank=" + (j.bank ? "backup" : "primary") +
             " version=" + j.version);
      if (set_version_) set_version_(ns_, j.bank ? backup_ : primary_, j.version);
    }
    cimxml::NamedInstance ni;
    ni.path.classname = ni.instance.classname = "CIM_ConcreteJob";
    ni.path.keys.push_back({"InstanceID", Value::scalar(Type::String, j.id)});
    ni.instance.properties.push_back({"InstanceID", Value::scalar(Type::String, j.id), ""});
    ni.instance.properties.push_back({"JobStatus", Value::scalar(Type::String, s), ""});
    out->push_back(std::move(ni));
  }
  return true;
}

}  // namespace orvsim
