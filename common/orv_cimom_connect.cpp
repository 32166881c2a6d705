#include "orv_cimom_connect.h"

#include <cstring>
#include <string>

#include "bounded_copy.h"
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
constexpr const char kHttps[] = "https";
constexpr const char kHttp[] = "http";
constexpr const char kPortHttps[] = "5989";
constexpr const char kPortHttp[] = "5988";
constexpr int kCacheSeconds = 120;
constexpr int kSlpBuffer = 20;

constexpr const char kLogCheckEnter[] = "check_schema:enter ";
constexpr const char kLogCheckOk[] = "check_schema : it is ok %s:%s:%s:%s ";
constexpr const char kLogCheckOut[] = "check_schema : out   000000";
constexpr const char kLogCredFailed[] = "orv_cimom_connect : util_get_orv_credential  failed ";
constexpr const char kLogNoFallback[] =
    "orv_cimom_connect : no fallback account in the settings, using an empty account";
constexpr const char kLogFallbackCut[] =
    "orv_cimom_connect : fallback account longer than 8 characters, only the first 8 are used";
constexpr const char kLogClient[] = "orv_cimom_connect : client  %s, %s,%s,%s";

// The controller's certificate is checked against the CA of the orv_ca_file setting;
// without that setting nothing is trusted and HTTPS fails verification.
CMCIClient* connect(const char* host, const char* scheme, const char* port, const char* user,
                    const char* pwd, CMPIStatus* rc) {
  const std::string ca = orv::settings().get_or(orv::kSetOrvCaFile, "");
  return cmciConnect2(host, scheme, port, user, pwd, CMCI_VERIFY_PEER, ca.c_str(), nullptr, nullptr,
                      rc);
}

void release_status(CMPIStatus& st) {
  if (st.msg) CMRelease(st.msg);
  st.msg = nullptr;
}

void use_fallback_account(orv_conn_info& slot) {
  const orv::Settings& s = orv::settings();
  auto user = s.get(orv::kSetFallbackUser);
  auto pwd = s.get(orv::kSetFallbackPassword);
  if (!user || !pwd) orv_log("%s", kLogNoFallback);
  if ((user && user->size() > 8) || (pwd && pwd->size() > 8)) orv_log("%s", kLogFallbackCut);
  orv::copy_field(slot.orv_userid,
                  user ? std::string_view(*user).substr(0, 8) : std::string_view());
  orv::copy_field(slot.orv_password,
                  pwd ? std::string_view(*pwd).substr(0, 8) : std::string_view());
}

// The probe of check_schema.
int probe(const char* ip, const char* userid, const char* password, const char* port,
          const char* schema) {
  orv_log("%s", kLogCheckEnter);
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
        orv_log(kLogCheckOk, ip ? ip : "", userid ? userid : "", port ? port : "",
                schema ? schema : "");
        result = 0;
      }
    }
  }
  orv_log("%s", kLogCheckOut);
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
    std::memset(slot.orv_addr, 0, sizeof slot.orv_addr);
    std::memset(slot.orv_port, 0, sizeof slot.orv_port);
    std::memset(slot.orv_userid, 0, sizeof slot.orv_userid);
    std::memset(slot.orv_password, 0, sizeof slot.orv_password);
    if (orv::host().credential(slot.orv_userid, slot.orv_password, ipmi_dev_path) != 0) {
      orv_log("%s", kLogCredFailed);
      use_fallback_account(slot);
    }

    orv::copy_field(slot.orv_addr, int_ORV[idx]);
    char http_port[kSlpBuffer] = {0};
    char https_port[kSlpBuffer] = {0};
    if (check_schema(int_ORV[idx], slot.orv_userid, slot.orv_password, kPortHttps, kHttps) == 0) {
      orv::copy_field(slot.orv_port, kPortHttps);
      orv::copy_field(slot.schema, kHttps);
    } else if (check_schema(int_ORV[idx], slot.orv_userid, slot.orv_password, kPortHttp, kHttp) ==
               0) {
      orv::copy_field(slot.orv_port, kPortHttp);
      orv::copy_field(slot.schema, kHttp);
    } else if (orv::host().slp_discovery(bind_addr, slot.orv_addr, sizeof slot.orv_addr, http_port,
                                         kSlpBuffer, https_port) != 0) {
      orv::copy_field(slot.orv_addr, int_ORV[idx]);
      orv::copy_field(slot.orv_port, kPortHttp);
      orv::copy_field(slot.schema, kHttp);
    } else {
      slot.orv_addr[sizeof slot.orv_addr - 1] = '\0';
      if (https_port[0] != '\0' && check_schema(slot.orv_addr, slot.orv_userid, slot.orv_password,
                                                https_port, kHttps) == 0) {
        orv::copy_field(slot.orv_port, orv::field_view(https_port));
        orv::copy_field(slot.schema, kHttps);
      } else {
        orv::copy_field(slot.orv_port, orv::field_view(http_port));
        orv::copy_field(slot.schema, kHttp);
      }
    }

    orv_log(kLogClient, slot.orv_addr, slot.schema, slot.orv_port, slot.orv_userid);
    CMCIClient* cl =
        connect(slot.orv_addr, slot.schema, slot.orv_port, slot.orv_userid, slot.orv_password, rc);
    if (cl) {
      slot.is_inited = 1;
      slot.time_stamp = static_cast<int>(orv::host().now());
    } else {
      slot.is_inited = 0;
    }
    return cl;
  } catch (...) {
    return nullptr;
  }
}

CMCIClient* util_cmciConnect(const char* bind_addr, const char* ipmi_dev_path, CMPIStatus* rc) {
  return util_cmciConnect_int(bind_addr, ipmi_dev_path, rc, nullptr, nullptr);
}

}  // extern "C"
