#include "orv_cimom_connect.h"

#include <cstring>
#include <string>

#include "bounded_copy.h"
#include "controller_select.h"
#include "credential.h"
#include "diag_log.h"
#include "host.h"
#include "orv_discovery.h"
#include "settings.h"

extern "C" {
orv_conn_info orv_conn_data[4];
}

namespace {

constexpr const char kProbeNamespace[] = "root/cimv2";
constexpr const char kProbeClass[] = "CIM_SoftwareIdentity";
constexpr int kCacheSeconds = 120;

// The documented selection of the CIM connection: the SLP answer is taken as reported (the
// client library itself refuses a bad host or port).
constexpr orv::SelectionRules kRules = {"orv_cimom_connect : util_get_orv_credential  failed ",
                                        true, false, nullptr, false};

// The controller's certificate is checked against the CA of the orv_ca_file setting;
// without that setting nothing is trusted and HTTPS fails verification. With it, no client
// is made for anything but HTTPS (the client library takes an empty scheme for HTTP).
CMCIClient* connect(const char* host, const char* scheme, const char* port, const char* user,
                    const char* pwd, CMPIStatus* rc) {
  if (orv::controller_trust_anchor_set() && std::strcmp(scheme ? scheme : "", "https") != 0) {
    if (rc) *rc = CMPIStatus{CMPI_RC_ERR_FAILED, nullptr};
    return nullptr;
  }
  const std::string ca = orv::settings().get_or(orv::kSetOrvCaFile, "");
  return cmciConnect2(host, scheme, port, user, pwd, CMCI_VERIFY_PEER, ca.c_str(), nullptr, nullptr,
                      rc);
}

void forget_login(orv_conn_info& slot) {
  explicit_bzero(slot.orv_userid, sizeof slot.orv_userid);
  explicit_bzero(slot.orv_password, sizeof slot.orv_password);
}

void release_status(CMPIStatus& st) {
  if (st.msg) CMRelease(st.msg);
  st.msg = nullptr;
}

// The probe of check_schema.
int probe(const char* ip, const char* userid, const char* password, const char* port,
          const char* schema) {
  orv_log("check_schema:enter ");
  int result = 1;
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMCIClient* cl = connect(ip, schema, port, userid, password, &st);
  release_status(st);
  CMPIObjectPath* op = nullptr;
  CMPIEnumeration* en = nullptr;
  if (cl) {
    op = newCMPIObjectPath(kProbeNamespace, kProbeClass, &st);
    release_status(st);
    if (op) {
      en = cl->ft->enumInstances(cl, op, 0, nullptr, &st);
      if (st.rc == CMPI_RC_OK) {
        orv_log("check_schema : it is ok %s:%s:%s:%s ", ip ? ip : "", userid ? userid : "",
                port ? port : "", schema ? schema : "");
        result = 0;
      }
    }
  }
  orv_log("check_schema : out   000000");
  // Why an HTTPS probe failed: the certificate check, the connection or the answer.
  if (result != 0 && schema && std::strcmp(schema, "https") == 0)
    orv_log("check_schema : https to %s:%s failed: %s", ip ? ip : "", port ? port : "",
            st.msg ? CMGetCharsPtr(st.msg, nullptr) : "no client");
  if (en) CMRelease(en);
  if (op) CMRelease(op);
  release_status(st);
  if (cl) cl->ft->release(cl);
  return result;
}

}  // namespace

extern "C" {

int check_schema(const char* ip, const char* userid, const char* password, const char* port,
                 const char* schema) {
  try {
    return probe(ip, userid, password, port, schema);
  } catch (...) {
    return 1;
  }
}

CMCIClient* util_cmciConnect_int(const char* bind_addr, const char* ipmi_dev_path, CMPIStatus* rc,
                                 const char*, const char*) {
  try {
    const int idx = orv::link_of_host_addr(bind_addr);
    if (idx < 0) return nullptr;
    orv_conn_info& slot = orv_conn_data[idx];

    // Reuse what worked for less than two minutes after the fresh connection; reuse
    // does not extend that. A clock that went back does not count as fresh.
    const std::time_t now = orv::host().now();
    const long long age = static_cast<long long>(now) - slot.time_stamp;
    if (slot.is_inited == 1 && age >= 0 && age < kCacheSeconds) {
      CMCIClient* cl = connect(slot.orv_addr, slot.schema, slot.orv_port, slot.orv_userid,
                               slot.orv_password, rc);
      if (cl) return cl;
    }

    // Fresh connection.
    orv::select_controller(
        kRules, bind_addr, int_ORV[idx], ipmi_dev_path,
        {slot.orv_userid, slot.orv_password, slot.orv_addr, slot.orv_port, slot.schema});

    orv_log("orv_cimom_connect : client  %s, %s,%s,%s", slot.orv_addr, slot.schema, slot.orv_port,
            slot.orv_userid);
    CMCIClient* cl =
        connect(slot.orv_addr, slot.schema, slot.orv_port, slot.orv_userid, slot.orv_password, rc);
    if (cl) {
      slot.is_inited = 1;
      slot.time_stamp = static_cast<int>(orv::host().now());
    } else {
      slot.is_inited = 0;
      forget_login(slot);
    }
    return cl;
  } catch (...) {
    return nullptr;
  }
}

void util_forget_orv_logins() {
  for (orv_conn_info& slot : orv_conn_data) {
    forget_login(slot);
    slot.is_inited = 0;
  }
}

CMCIClient* util_cmciConnect(const char* bind_addr, const char* ipmi_dev_path, CMPIStatus* rc) {
  return util_cmciConnect_int(bind_addr, ipmi_dev_path, rc, nullptr, nullptr);
}

}  // extern "C"
