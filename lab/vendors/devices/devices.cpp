// The lab's device vendor providers: Brocade ("root/brocade"), Emulex ("root/emulex", the
// ELXUCNA_ and ELXHBA_ families) and QLogic ("qlogic/cimv2").
//
// Each serves the inventory classes and the software installation service of its vendor
// from the lab's vendor scenario file. For vendor V (brocade, emulex, qlogic):
//
//   [V.instance]          one instance; repeat the section for more
//   class = BROCADE_PortController
//   keys = CreationClassName DeviceID SystemCreationClassName SystemName
//   DeviceID = 1000       every other line is a string property; an absent one stays absent
//
//   [V.install]           the answer to the n-th InstallFromURI call (the last one repeats;
//   return = 0            none: 0); error = TEXT answers CIM_ERR_FAILED with TEXT instead
//
//   [V.fault]
//   enumerate = CLASS     enumerations of CLASS fail with CIM_ERR_FAILED
//
// Enumerations answer the scenario's instances of the class, object paths with the listed
// keys. InstallFromURI behaves as the vendor's own service does:
//   a method other than InstallFromURI                     CIM_ERR_METHOD_NOT_FOUND
//   a service path that names no service instance          CIM_ERR_NOT_FOUND
//   InstallOptions where the vendor takes none, or not a uint16 array of CIM install
//   options (2..13); a Target that is no reference to an instance of the vendor's target
//   class (the same keys, the same values); no URI string   CIM_ERR_INVALID_PARAMETER
//   scenario error = TEXT                                  CIM_ERR_FAILED with TEXT
//   a URI that is no "file://" path of a readable file     4107
//   otherwise                                              scenario return
// Every call is appended to "/tmp/<V>.calls":
//   EnumInstances <ns> <class>
//   InstallFromURI <ns> <service class>{k=v,...} InstallOptions=<a,b|->
//   Target=<ns>:<class>{k=v,...}
//       URI=<uri> payload=<first line of the file|-> -> <value|error: TEXT>
//       levels=<dir>=<uid>:<type><mode>,...
// (one line; keys in the order of the object path). levels are the directories of the
// payload path from "/" down, as they were during the call (lstat: type d, l for a link,
// - for a file, ? when missing; the mode in octal), so a test sees who could have swapped
// the payload under the vendor.
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cmpimacs.h"
#include "text.h"
#include "vendor_kit.h"

namespace {

using namespace labvendor;

struct Vendor {
  const char* name;  // scenario section prefix and record file name
  const char* ns;
  const char* target_class;
  bool takes_install_options;
};

constexpr Vendor kBrocade{"brocade", "root/brocade", "BROCADE_PortController", true};
constexpr Vendor kEmulex{"emulex", "root/emulex", nullptr, false};  // target by service family
constexpr Vendor kQlogic{"qlogic", "qlogic/cimv2", "QLogicFCHBA_PortController", true};

const CMPIBroker* g_broker;

std::string record_file(const Vendor& v) { return std::string("/tmp/") + v.name + ".calls"; }

orvsim::Scenario load_scenario() {
  orvsim::Scenario sc;
  std::string error;
  if (!orvsim::Scenario::load(kScenarioFile, sc, &error)) sc.sections.clear();
  return sc;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view w : txt::words(s)) out.emplace_back(w);
  return out;
}

// The scenario's instances of a class.
std::vector<orvsim::Section> instances_of(const orvsim::Scenario& sc, const Vendor& v,
                                          const std::string& cls) {
  std::vector<orvsim::Section> out;
  for (const orvsim::Section* s : sc.all(std::string(v.name) + ".instance"))
    if (strcasecmp(s->get_or("class", "").c_str(), cls.c_str()) == 0) out.push_back(*s);
  return out;
}

CMPIObjectPath* path_of(const Vendor& v, const orvsim::Section& s) {
  std::string cls = s.get_or("class", "");
  CMPIObjectPath* op = CMNewObjectPath(g_broker, v.ns, cls.c_str(), nullptr);
  if (!op) return nullptr;
  for (const std::string& k : words(s.get_or("keys", "")))
    if (auto val = s.get(k)) CMAddKey(op, k.c_str(), val->c_str(), CMPI_chars);
  return op;
}

// The keys of an object path as "{k=v,...}", in the path's order.
std::string keys_text(const CMPIObjectPath* op) {
  std::string out = "{";
  CMPICount n = op ? CMGetKeyCount(op, nullptr) : 0;
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetKeyAt(op, i, &name, nullptr);
    out += (i ? "," : "") + std::string(chars(name)) + "=" + text_of(d);
  }
  return out + "}";
}

// True when the path's keys are exactly the instance's keys with the same values.
bool names_instance(const CMPIObjectPath* op, const orvsim::Section& s) {
  std::vector<std::string> keys = words(s.get_or("keys", ""));
  if (!op || CMGetKeyCount(op, nullptr) != keys.size()) return false;
  for (const std::string& k : keys) {
    CMPIStatus rc{CMPI_RC_OK, nullptr};
    CMPIData d = CMGetKey(op, k.c_str(), &rc);
    auto want = s.get(k);
    if (rc.rc != CMPI_RC_OK || !is_text(d) || !want || text_of(d) != *want) return false;
  }
  return true;
}

bool names_any(const orvsim::Scenario& sc, const Vendor& v, const CMPIObjectPath* op) {
  if (!op || strcasecmp(chars(CMGetNameSpace(op, nullptr)), v.ns) != 0) return false;
  for (const orvsim::Section& s : instances_of(sc, v, chars(CMGetClassName(op, nullptr))))
    if (names_instance(op, s)) return true;
  return false;
}

// Number of InstallFromURI calls recorded so far: the index of this call's answer.
int calls_so_far(const Vendor& v) {
  int n = 0;
  if (FILE* f = std::fopen(record_file(v).c_str(), "r")) {
    char line[8192];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "InstallFromURI ", 15) == 0) ++n;
    std::fclose(f);
  }
  return n;
}

// The first line of the file a "file://" URI names; false when it cannot be opened.
bool read_payload(const std::string& uri, std::string& first_line) {
  if (uri.compare(0, 7, "file://") != 0) return false;
  FILE* f = std::fopen(uri.c_str() + 7, "r");
  if (!f) return false;
  char buf[256] = "";
  if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
  std::fclose(f);
  first_line = buf;
  if (!first_line.empty() && first_line.back() == '\n') first_line.pop_back();
  return true;
}

// The directories above the file a "file://" URI names, each as dir=uid:<type><mode>.
std::string levels_text(const std::string& uri) {
  if (uri.compare(0, 7, "file://") != 0) return "-";
  std::string path = uri.substr(7);
  std::string out;
  for (std::size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
    std::string dir = end == 0 ? "/" : path.substr(0, end);
    struct stat st;
    char text[32] = "?";
    if (lstat(dir.c_str(), &st) == 0) {
      char type = S_ISDIR(st.st_mode) ? 'd' : '-';
      if (S_ISLNK(st.st_mode)) type = 'l';
      std::snprintf(text, sizeof text, "%u:%c%04o", static_cast<unsigned>(st.st_uid), type,
                    static_cast<unsigned>(st.st_mode & 07777));
    }
    out += (out.empty() ? "" : ",") + dir + "=" + text;
  }
  return out;
}

// The target class of an Emulex service: the family's port class.
std::string target_class(const Vendor& v, const std::string& service_class) {
  if (v.target_class) return v.target_class;
  if (service_class.rfind("ELXHBA_", 0) == 0) return "ELXHBA_FCPort";
  return "ELXUCNA_EthernetPort";
}

CMPIStatus enumerate(const Vendor& v, const CMPIResult* rslt, const CMPIObjectPath* ref,
                     bool with_instances) {
  std::string cls = chars(ref ? CMGetClassName(ref, nullptr) : nullptr);
  record(record_file(v).c_str(),
         std::string(with_instances ? "EnumInstances " : "EnumInstanceNames ") + where(ref));
  orvsim::Scenario sc = load_scenario();
  if (const orvsim::Section* fault = sc.first(std::string(v.name) + ".fault")) {
    if (strcasecmp(fault->get_or("enumerate", "").c_str(), cls.c_str()) == 0)
      return status(g_broker, CMPI_RC_ERR_FAILED, "enumeration of " + cls + " failed");
  }
  for (const orvsim::Section& s : instances_of(sc, v, cls)) {
    CMPIObjectPath* op = path_of(v, s);
    if (!op) continue;
    if (!with_instances) {
      CMReturnObjectPath(rslt, op);
      continue;
    }
    CMPIInstance* ci = CMNewInstance(g_broker, op, nullptr);
    if (!ci) continue;
    for (const auto& [k, val] : s.entries)
      if (k != "class" && k != "keys") CMSetProperty(ci, k.c_str(), val.c_str(), CMPI_chars);
    CMReturnInstance(rslt, ci);
  }
  CMReturnDone(rslt);
  return ok();
}

CMPIStatus install(const Vendor& v, const CMPIResult* rslt, const CMPIObjectPath* ref,
                   const char* method, const CMPIArgs* in) {
  orvsim::Scenario sc = load_scenario();
  std::string service_class = chars(ref ? CMGetClassName(ref, nullptr) : nullptr);
  std::string line = std::string("InstallFromURI ") + where(ref) + keys_text(ref);

  // InstallOptions
  bool options_ok = true;
  std::string options = "-";
  CMPIStatus rc{CMPI_RC_OK, nullptr};
  CMPIData opt = in ? CMGetArg(in, "InstallOptions", &rc) : CMPIData{};
  if (in && rc.rc == CMPI_RC_OK && !(opt.state & CMPI_nullValue)) {
    options.clear();
    options_ok =
        v.takes_install_options && opt.type == (CMPI_uint16 | CMPI_ARRAY) && opt.value.array;
    CMPICount n = options_ok ? CMGetArrayCount(opt.value.array, nullptr) : 0;
    options_ok = options_ok && n > 0;
    for (CMPICount i = 0; i < n; ++i) {
      CMPIData e = CMGetArrayElementAt(opt.value.array, i, nullptr);
      bool good = !(e.state & CMPI_nullValue) && e.value.uint16 >= 2 && e.value.uint16 <= 13;
      options += (i ? "," : "") + (good ? std::to_string(e.value.uint16) : std::string("?"));
      options_ok = options_ok && good;
    }
    if (options.empty()) options = "<bad>";
  }
  line += " InstallOptions=" + options;

  // Target
  rc = CMPIStatus{CMPI_RC_OK, nullptr};
  CMPIData target = in ? CMGetArg(in, "Target", &rc) : CMPIData{};
  const CMPIObjectPath* tref =
      in && rc.rc == CMPI_RC_OK && !(target.state & CMPI_nullValue) && target.type == CMPI_ref
          ? target.value.ref
          : nullptr;
  line += " Target=";
  line += tref ? std::string(chars(CMGetNameSpace(tref, nullptr))) + ":" +
                     chars(CMGetClassName(tref, nullptr)) + keys_text(tref)
               : "-";
  bool target_ok = tref &&
                   strcasecmp(chars(CMGetClassName(tref, nullptr)),
                              target_class(v, service_class).c_str()) == 0 &&
                   names_any(sc, v, tref);

  // URI and the payload it names
  rc = CMPIStatus{CMPI_RC_OK, nullptr};
  CMPIData uri_arg = in ? CMGetArg(in, "URI", &rc) : CMPIData{};
  bool has_uri = in && rc.rc == CMPI_RC_OK && is_text(uri_arg);
  std::string uri = has_uri ? text_of(uri_arg) : "";
  std::string payload;
  bool payload_ok = has_uri && read_payload(uri, payload);
  line += " URI=" + (has_uri ? uri : std::string("-")) + " payload=" + (payload_ok ? payload : "-");
  const std::string levels = has_uri ? levels_text(uri) : "-";

  int n = calls_so_far(v);
  std::vector<const orvsim::Section*> answers = sc.all(std::string(v.name) + ".install");
  const orvsim::Section* answer =
      answers.empty() ? nullptr : answers[std::min<size_t>(n, answers.size() - 1)];

  CMPIStatus result = ok();
  CMPIUint32 ret = 0;
  if (!method || strcasecmp(method, "InstallFromURI") != 0) {
    result = status(g_broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  } else if (!names_any(sc, v, ref)) {
    result = status(g_broker, CMPI_RC_ERR_NOT_FOUND, "no such service " + service_class);
  } else if (!options_ok) {
    result = status(g_broker, CMPI_RC_ERR_INVALID_PARAMETER, "bad InstallOptions " + options);
  } else if (!target_ok) {
    result = status(g_broker, CMPI_RC_ERR_INVALID_PARAMETER, "Target names no device");
  } else if (!has_uri) {
    result = status(g_broker, CMPI_RC_ERR_INVALID_PARAMETER, "URI is required");
  } else if (answer && answer->get("error")) {
    result = status(g_broker, CMPI_RC_ERR_FAILED, *answer->get("error"));
  } else {
    ret = payload_ok ? static_cast<CMPIUint32>(answer ? answer->get_long("return", 0) : 0) : 4107;
  }
  line += " -> " + (result.rc == CMPI_RC_OK ? std::to_string(ret)
                                            : "error: " + std::string(chars(result.msg)));
  line += " levels=" + levels;
  record(record_file(v).c_str(), line);
  if (result.rc != CMPI_RC_OK) return result;
  CMReturnData(rslt, &ret, CMPI_uint32);
  CMReturnDone(rslt);
  return ok();
}

CMPIStatus unsupported() { return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr}; }

}  // namespace

// The three providers differ only in their vendor record.
#define LAB_DEVICE_PROVIDER(NAME, VENDOR)                                                      \
  static CMPIStatus NAME##Cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) {          \
    return ok();                                                                               \
  }                                                                                            \
  static CMPIStatus NAME##MethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) {      \
    return ok();                                                                               \
  }                                                                                            \
  static CMPIStatus NAME##EnumNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* r,  \
                                    const CMPIObjectPath* ref) {                               \
    return enumerate(VENDOR, r, ref, false);                                                   \
  }                                                                                            \
  static CMPIStatus NAME##Enum(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* r,       \
                               const CMPIObjectPath* ref, const char**) {                      \
    return enumerate(VENDOR, r, ref, true);                                                    \
  }                                                                                            \
  static CMPIStatus NAME##Get(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,          \
                              const CMPIObjectPath*, const char**) {                           \
    return unsupported();                                                                      \
  }                                                                                            \
  static CMPIStatus NAME##Create(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,       \
                                 const CMPIObjectPath*, const CMPIInstance*) {                 \
    return unsupported();                                                                      \
  }                                                                                            \
  static CMPIStatus NAME##Modify(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,       \
                                 const CMPIObjectPath*, const CMPIInstance*, const char**) {   \
    return unsupported();                                                                      \
  }                                                                                            \
  static CMPIStatus NAME##Delete(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,       \
                                 const CMPIObjectPath*) {                                      \
    return unsupported();                                                                      \
  }                                                                                            \
  static CMPIStatus NAME##Query(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,        \
                                const CMPIObjectPath*, const char*, const char*) {             \
    return unsupported();                                                                      \
  }                                                                                            \
  static CMPIStatus NAME##Invoke(CMPIMethodMI*, const CMPIContext*, const CMPIResult* r,       \
                                 const CMPIObjectPath* ref, const char* m, const CMPIArgs* in, \
                                 CMPIArgs*) {                                                  \
    return install(VENDOR, r, ref, m, in);                                                     \
  }                                                                                            \
  static CMPIInstanceMIFT NAME##_instance_ft = {                                               \
      200,       200,          "instance" #NAME, NAME##Cleanup, NAME##EnumNames, NAME##Enum,   \
      NAME##Get, NAME##Create, NAME##Modify,     NAME##Delete,  NAME##Query};                  \
  static CMPIMethodMIFT NAME##_method_ft = {200, 200, "method" #NAME, NAME##MethodCleanup,     \
                                            NAME##Invoke};                                     \
  static CMPIInstanceMI NAME##_instance_mi = {nullptr, &NAME##_instance_ft};                   \
  static CMPIMethodMI NAME##_method_mi = {nullptr, &NAME##_method_ft};                         \
  extern "C" CMPIInstanceMI* NAME##_Create_InstanceMI(const CMPIBroker* b, const CMPIContext*, \
                                                      CMPIStatus*) {                           \
    g_broker = b;                                                                              \
    return &NAME##_instance_mi;                                                                \
  }                                                                                            \
  extern "C" CMPIMethodMI* NAME##_Create_MethodMI(const CMPIBroker* b, const CMPIContext*,     \
                                                  CMPIStatus*) {                               \
    g_broker = b;                                                                              \
    return &NAME##_method_mi;                                                                  \
  }

LAB_DEVICE_PROVIDER(LabBrocade, kBrocade)
LAB_DEVICE_PROVIDER(LabEmulex, kEmulex)
LAB_DEVICE_PROVIDER(LabQlogic, kQlogic)
