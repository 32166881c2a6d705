// The inventory queries of orvmirror: firmware version, namespaces and the classes of
// each namespace, over the CIM client library; each class then goes through the GetClass
// client and the MOF conversion.
#include "inventory.h"
#include "getclass_client.h"
#include "getclass_window.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bounded_copy.h"
#include "mof_conversion.h"
#include "cmci.h"
#include "cmpi_owned.h"
#include "diag_log.h"
#include "connection_pool.h"
#include "host.h"
#include "orv_cimom_connect.h"
#include "orv_links.h"

namespace orv {

const char kFilterClasses[kFilterEntries][kFilterNameLen] = {
    "CIM_SoftwareIdentity", "CIM_InstalledSoftwareIdentity", "NUV_ComputerSystem",
    "NUV_ManagementController", ""};

namespace {

constexpr const char kCimv2[] = "root/cimv2";
constexpr const char kInterop[] = "root/interop";
constexpr const char kSoftwareIdentity[] = "CIM_SoftwareIdentity";
constexpr const char kElementSoftwareIdentity[] = "CIM_ElementSoftwareIdentity";
constexpr const char kNamespaceClass[] = "CIM_Namespace";
constexpr const char kManagementController[] = "NUV_ManagementController";
constexpr CMPIFlags kDeepInheritance = 2;
constexpr CMPIUint16 kSoftwareStatusCurrent = 2;
constexpr int kIdentitySlots = 2;
constexpr std::size_t kIdentityField = 30;

// The status record before a library call that fills it: the message an earlier call left
// there is released, since the call overwrites the record.
CMPIStatus* fresh(CMPIStatus* rc) {
  if (rc && rc->msg) {
    rc->msg->ft->release(rc->msg);
    rc->msg = nullptr;
  }
  return rc;
}

bool absent(const CMPIData& d) { return (d.state & CMPI_nullValue) != 0; }

// The text of a string value, or null.
const char* text_of(const CMPIData& d) {
  if (absent(d) || d.type != CMPI_string || !d.value.string) return nullptr;
  return d.value.string->ft->getCharPtr(d.value.string, nullptr);
}

// A property read; a missing property reads as absent. Reads use their own status, so
// that an optional property the controller does not carry is no failure of the query.
CMPIData property(const CMPIInstance* inst, const char* name) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIData d = inst->ft->getProperty(inst, name, &st);
  if (st.msg) st.msg->ft->release(st.msg);
  if (st.rc != CMPI_RC_OK) d.state = CMPI_nullValue;
  return d;
}

// Whether the enumeration has another element (its own status, see property()).
bool has_next(CMPIEnumeration* e) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  bool more = e->ft->hasNext(e, &st);
  if (st.msg) st.msg->ft->release(st.msg);
  return more && st.rc == CMPI_RC_OK;
}

CMPIData next(CMPIEnumeration* e) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIData d = e->ft->getNext(e, &st);
  if (st.msg) st.msg->ft->release(st.msg);
  if (st.rc != CMPI_RC_OK) d.state = CMPI_nullValue;
  return d;
}

// The class name of an object path, as a std::string ("" when there is none).
std::string class_name_of(const CMPIObjectPath* op) {
  CMPIString* s = op->ft->getClassName(op, nullptr);
  if (!s) return {};
  const char* t = s->ft->getCharPtr(s, nullptr);
  std::string out = t ? t : "";
  s->ft->release(s);
  return out;
}

// Copies src into the caller's buffer of len bytes (at most len - 1 characters).
void copy_out(char* out, int len, const char* src) {
  if (len > 0) copy_bounded(out, static_cast<std::size_t>(len), src);
}

struct IdentitySlot {
  char instance_id[kIdentityField];
  char version[kIdentityField];
};

// With two current-generation identities, the association that names the management
// controller's current software decides which version is reported. The association is
// only a refinement of the version already found: a controller that cannot answer it
// keeps that version, so its failure stays in a status of its own and is not the
// outcome of the version query.
void pick_current_identity(CMCIClient* cc, const IdentitySlot (&slots)[kIdentitySlots], char* out,
                           int len) {
  orv_log("get_orv_fw_version: It is testing ORVv2  with new interface");
  CMPIStatus st{CMPI_RC_OK, nullptr};
  cmpi::Owned<CMPIObjectPath> op(newCMPIObjectPath(kCimv2, kElementSoftwareIdentity, &st));
  cmpi::Owned<CMPIEnumeration> enm;
  if (op) enm = cc->ft->enumInstances(cc, op.get(), 0, nullptr, fresh(&st));
  const bool answered = st.rc == CMPI_RC_OK && enm;
  fresh(&st);
  if (!answered) return;
  while (has_next(enm.get())) {
    CMPIData d = next(enm.get());
    if (absent(d) || !d.value.inst) continue;
    CMPIInstance* assoc = d.value.inst;
    CMPIData dep = property(assoc, "Dependent");
    if (absent(dep) || !dep.value.ref || class_name_of(dep.value.ref) != kManagementController) {
      continue;
    }
    CMPIData status = property(assoc, "ElementSoftwareStatus");
    if (absent(status) || !(status.type & CMPI_ARRAY) || !status.value.array) continue;
    bool current = false;
    CMPIArray* arr = status.value.array;
    CMPICount n = arr->ft->getSize(arr, nullptr);
    for (CMPICount i = 0; i < n && !current; ++i) {
      CMPIData el = arr->ft->getElementAt(arr, i, nullptr);
      current = !absent(el) && el.value.uint16 == kSoftwareStatusCurrent;
    }
    if (!current) continue;
    CMPIData ant = property(assoc, "Antecedent");
    const char* target = nullptr;
    CMPIData key{};
    if (!absent(ant) && ant.value.ref) {
      key = ant.value.ref->ft->getKey(ant.value.ref, "InstanceID", nullptr);
      target = text_of(key);
    }
    orv_log("get_orv_fw_version: It is testing ORVv2  find the target instanceID   %s",
            target ? target : "");
    if (target) {
      for (const IdentitySlot& s : slots) {
        if (s.instance_id[0] && strcasecmp(target, s.instance_id) == 0) {
          copy_out(out, len, s.version);
          break;
        }
      }
    }
    break;  // only the first association that names the controller counts
  }
}

// What the walk left out, for its closing line.
struct LeftOut {
  int classes = 0;
  int namespaces = 0;
};
LeftOut g_left_out;

// util_cmciConnect probes the controller on connections of its own once its remembered
// selection is two minutes old (less this margin, for the clock's steps): before that the
// pool's idle connections are closed, so that the probes do not wait for a CIMOM process
// behind them.
constexpr long long kSelectionAgeMargin = 5;
constexpr long long kSelectionSeconds = 120;

void make_room_for_probes(const char* ip) {
  const int idx = link_of_host_addr(ip);
  if (idx < 0) return;
  const orv_conn_info& slot = orv_conn_data[idx];
  const long long age = static_cast<long long>(host().now()) - slot.time_stamp;
  if (slot.is_inited != 1 || age < 0 || age >= kSelectionSeconds - kSelectionAgeMargin)
    connection_pool().close_all();
}

// A client whose requests go over the pool's connections.
CMCIClient* pooled_client(const char* ip, const char* ipmi_dev_path, CMPIStatus* rc) {
  make_room_for_probes(ip);
  CMCIClient* cc = util_cmciConnect(ip, ipmi_dev_path, rc);
  if (cc) cmciSetPerform(cc, ConnectionPool::perform, &connection_pool());
  return cc;
}

// Only root's own flag file restricts the classes; another account's is ignored.
bool cert_flag_present() { return flag_file_set(kCertFlagFile); }

int class_schema(const char* ip, const char* ipmi_dev_path, const char* ns, CMPIStatus* rc,
                 bool restricted) {
  orv_log(restricted ? "get_class_schema new: enter, namespace is  %s"
                     : "get_class_schema: enter, namespace is  %s",
          ns);
  cmpi::Owned<CMCIClient> cc(pooled_client(ip, ipmi_dev_path, fresh(rc)));
  if (!cc) {
    orv_log("get_class_schema: exit, can not connect to ORV");
    return -1;
  }
  cmpi::Owned<CMPIObjectPath> op(newCMPIObjectPath(ns, nullptr, fresh(rc)));
  cmpi::Owned<CMPIEnumeration> enm;
  if (op) enm = cc.get()->ft->enumClassNames(cc.get(), op.get(), kDeepInheritance, fresh(rc));
  std::vector<std::string> names;
  while (enm && has_next(enm.get())) {
    CMPIData d = next(enm.get());
    if (absent(d) || !d.value.ref) continue;
    names.push_back(class_name_of(d.value.ref));
  }
  // The definitions are fetched ahead, several at once, and taken here in walk order.
  std::vector<std::string> fetched;
  for (const std::string& cn : names)
    if ((!restricted || filter(cn.c_str())) && is_cim_name(cn)) fetched.push_back(cn);
  ClassWindow window(ip, ipmi_dev_path, ns, std::move(fetched));
  for (const std::string& cn : names) {
    orv_log("get_class_schema: enter, get class name %s", cn.c_str());
    if (restricted && !filter(cn.c_str())) continue;
    if (!is_cim_name(cn)) {
      orv_log("get_class_schema: class name is not a CIM name, skipped: %.60s", cn.c_str());
      ++g_left_out.classes;
      continue;
    }
    char* definition = window.next();
    if (!window.left_out().empty()) {
      orv_log("get_class_schema: class %s left out: %s", cn.c_str(), window.left_out().c_str());
      ++g_left_out.classes;
    }
    if (definition) {
      convert_to_mof(ns, cn.c_str(), definition, rc);
      std::free(definition);
    }
  }
  orv_log("get_class_schema: exit");
  return 0;
}

}  // namespace
}  // namespace orv

using namespace orv;

int get_orv_fw_version(const char* ip, const char* ipmi_dev_path, char* orv_fw_version, int len,
                       CMPIStatus* rc) {
  orv_log("get_orv_fw_version: enter");
  cmpi::Owned<CMCIClient> cc(util_cmciConnect(ip, ipmi_dev_path, fresh(rc)));
  if (!cc) {
    orv_log("get_orv_fw_version: can not connect to ORV, exit ");
    return -1;
  }
  cmpi::Owned<CMPIObjectPath> op(newCMPIObjectPath(kCimv2, kSoftwareIdentity, fresh(rc)));
  cmpi::Owned<CMPIEnumeration> enm;
  if (op) enm = cc.get()->ft->enumInstances(cc.get(), op.get(), 0, nullptr, fresh(rc));
  orv_log("get_orv_fw_version: rc is %d", static_cast<int>(rc->rc));

  bool seen_v2 = false;
  int counted = 0;
  IdentitySlot slots[kIdentitySlots] = {};
  while (rc->rc == CMPI_RC_OK && enm && has_next(enm.get())) {
    CMPIData d = next(enm.get());
    if (absent(d) || !d.value.inst) continue;
    CMPIInstance* inst = d.value.inst;
    const char* id = text_of(property(inst, "InstanceID"));
    if (!id || !*id) continue;
    if (std::strstr(id, "CIM:")) {
      orv_log("get_orv_fw_version: It is ORVv2 ");
      seen_v2 = true;
      CMPIData tt = property(inst, "TargetTypes");
      if (absent(tt)) continue;
      std::string target;
      if (tt.type & CMPI_ARRAY) {
        CMPIArray* arr = tt.value.array;
        CMPICount n = arr ? arr->ft->getSize(arr, nullptr) : 0;
        for (CMPICount i = 0; i < n; ++i) {
          const char* t = text_of(arr->ft->getElementAt(arr, i, nullptr));
          target = t ? t : "";
        }
      } else {
        const char* t = text_of(tt);
        target = t ? t : "";
      }
      if (strcasecmp(target.c_str(), "ORV2") != 0 && strcasecmp(target.c_str(), "ORV") != 0) {
        continue;
      }
      ++counted;
      const char* version = text_of(property(inst, "VersionString"));
      if (!version) continue;
      copy_out(orv_fw_version, len, version);
      orv_log(
          "get_orv_fw_version:  get ORVV2 version successfully ,instance id is %s version is %s ",
          id, version);
      // An identifier or version that does not fit its slot is not kept, so it can
      // never be matched in part.
      if (counted <= kIdentitySlots) {
        IdentitySlot& s = slots[counted - 1];
        if (!copy_field(s.instance_id, id) || !copy_field(s.version, version)) s = IdentitySlot{};
      }
    } else {
      orv_log("get_orv_fw_version: It is ORVv1 ");
      if (strcasecmp(id, "ORV") != 0) continue;
      const char* version = text_of(property(inst, "VersionString"));
      if (!version) continue;
      copy_out(orv_fw_version, len, version);
      orv_log("get_orv_fw_version:  get version successfully , it is %s ", version);
      break;
    }
  }
  if (seen_v2 && counted == kIdentitySlots) {
    pick_current_identity(cc.get(), slots, orv_fw_version, len);
  }
  orv_log("get_orv_fw_version:  exit ");
  return 0;
}

char* get_name_space(const char* ip, const char* ipmi_dev_path, CMPIStatus* rc) {
  orv_log("get_name_space: enter");
  cmpi::Owned<CMCIClient> cc(pooled_client(ip, ipmi_dev_path, fresh(rc)));
  if (!cc) return nullptr;
  cmpi::Owned<CMPIEnumeration> enm;
  {
    cmpi::Owned<CMPIObjectPath> op(newCMPIObjectPath(kInterop, kNamespaceClass, fresh(rc)));
    if (op) enm = cc.get()->ft->enumInstanceNames(cc.get(), op.get(), fresh(rc));
  }
  if (rc->rc != CMPI_RC_OK || !enm) return nullptr;
  std::string list;
  while (has_next(enm.get())) {
    CMPIData d = next(enm.get());
    if (absent(d) || !d.value.ref) continue;
    CMPIObjectPath* path = d.value.ref;
    CMPICount keys = path->ft->getKeyCount(path, nullptr);
    for (CMPICount i = keys; i-- > 0;) {
      CMPIString* name = nullptr;
      CMPIData key = path->ft->getKeyAt(path, i, &name, nullptr);
      cmpi::Owned<CMPIString> name_owner(name);
      const char* key_name = name ? name->ft->getCharPtr(name, nullptr) : nullptr;
      if (absent(key) || !key_name || strcasecmp(key_name, "Name") != 0) continue;
      const char* ns = text_of(key);
      if (!ns) continue;
      // A namespace becomes a path and a file's content: only CIM names are taken.
      if (!is_cim_namespace(ns)) {
        orv_log("get_name_space: namespace is not a CIM namespace name, skipped: %.60s", ns);
        ++g_left_out.namespaces;
        continue;
      }
      if (list.size() + std::strlen(ns) + 1 > kNamespaceListMax) {
        orv_log("get_name_space: namespace list full, skipped: %.60s", ns);
        ++g_left_out.namespaces;
        continue;
      }
      list += ns;
      list += ';';
      orv_log("get_name_space: name %s", ns);
    }
  }
  orv_log("get_name_space: exit");
  return strdup(list.c_str());
}

int filter(const char* cn) {
  for (int i = 0; i < kFilterEntries && kFilterClasses[i][0]; ++i) {
    if (std::strcmp(cn, kFilterClasses[i]) == 0) return 1;
  }
  return 0;
}

int get_class_schema(const char* ip, const char* ipmi_dev_path, const char* ns, CMPIStatus* rc) {
  return class_schema(ip, ipmi_dev_path, ns, rc, false);
}

int get_class_schema_new(const char* ip, const char* ipmi_dev_path, const char* ns,
                         CMPIStatus* rc) {
  return class_schema(ip, ipmi_dev_path, ns, rc, true);
}

int get_orv_schema(const char* ip, const char* ipmi_dev_path, CMPIStatus* rc) {
  orv_log("get_orv_schema: enter");
  g_left_out = LeftOut{};
  char* list = get_name_space(ip, ipmi_dev_path, rc);
  if (!list) {
    orv_log("get_orv_schema: exit, get null namespace");
    return -1;
  }
  if (rc->rc != CMPI_RC_OK) {
    std::free(list);
    orv_log("get_orv_schema: exit, get namespace failed");
    return -1;
  }
  // Of repeated names only the last occurrence is processed: a name is taken at its ";"
  // only when the rest of the list from there on does not hold it again as a whole
  // entry. (A name that is merely part of a later one, such as "root" before
  // "root/cimv2", is a namespace of its own and is processed.)
  std::string name;
  for (const char* p = list; *p; ++p) {
    if (*p != ';') {
      name += *p;
      continue;
    }
    std::string ns = std::move(name);
    name.clear();
    if (std::strstr(p, (";" + ns + ";").c_str())) continue;
    if (ns.size() > kNamespaceNameMax || !is_cim_namespace(ns)) {
      orv_log("get_orv_schema: namespace skipped: %.60s", ns.c_str());
      ++g_left_out.namespaces;
      continue;
    }
    if (cert_flag_present()) {
      get_class_schema_new(ip, ipmi_dev_path, ns.c_str(), rc);
    } else {
      get_class_schema(ip, ipmi_dev_path, ns.c_str(), rc);
    }
    if (rc->rc != CMPI_RC_OK) break;
  }
  std::free(list);
  orv_log("get_orv_schema: left out: %d classes, %d namespaces", g_left_out.classes,
          g_left_out.namespaces);
  orv_log("get_orv_schema: exit");
  return 0;
}
