// The encapsulated-object factory table over the native objects.

#include <cstring>

#include "cmpi_native.h"
#include "native_internal.h"

namespace {

CMPIInstance* enc_new_instance(const CMPIBroker*, const CMPIObjectPath* op, CMPIStatus* rc) {
  return native_new_CMPIInstance(op, rc);
}

CMPIObjectPath* enc_new_path(const CMPIBroker*, const char* ns, const char* cn, CMPIStatus* rc) {
  return native_new_CMPIObjectPath(ns, cn, rc);
}

CMPIArgs* enc_new_args(const CMPIBroker*, CMPIStatus* rc) { return native_new_CMPIArgs(rc); }

CMPIString* enc_new_string(const CMPIBroker*, const char* data, CMPIStatus* rc) {
  return native_new_CMPIString(data, rc);
}

CMPIArray* enc_new_array(const CMPIBroker*, CMPICount max, CMPIType type, CMPIStatus* rc) {
  return native_new_CMPIArray(max, type, rc);
}

CMPIDateTime* enc_new_dt(const CMPIBroker*, CMPIStatus* rc) { return native_new_CMPIDateTime(rc); }

CMPIDateTime* enc_new_dt_bin(const CMPIBroker*, CMPIUint64 t, CMPIBoolean iv, CMPIStatus* rc) {
  return native_new_CMPIDateTime_fromBinary(t, iv, rc);
}

CMPIDateTime* enc_new_dt_chars(const CMPIBroker*, const char* t, CMPIStatus* rc) {
  return native_new_CMPIDateTime_fromChars(t, rc);
}

CMPISelectExp* enc_new_select(const CMPIBroker*, const char*, const char*, CMPIArray**,
                              CMPIStatus* rc) {
  if (rc) {
    rc->rc = CMPI_RC_ERR_NOT_SUPPORTED;
    rc->msg = nullptr;
  }
  return nullptr;
}

bool same_ascii_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// Without a class repository, a path is of its own class only.
CMPIBoolean enc_class_is_a(const CMPIBroker*, const CMPIObjectPath* op, const char* type,
                           CMPIStatus* rc) {
  if (rc) {
    rc->rc = CMPI_RC_OK;
    rc->msg = nullptr;
  }
  if (!op || !type) return 0;
  CMPIString* cn = op->ft->getClassName(op, nullptr);
  const char* c = cn ? cn->ft->getCharPtr(cn, nullptr) : nullptr;
  return c && same_ascii_nocase(c, type) ? 1 : 0;
}

CMPIString* enc_to_string(const CMPIBroker*, const void* object, CMPIStatus* rc) {
  const char* kind = native_type_name(object);
  if (!kind) {
    if (rc) {
      rc->rc = CMPI_RC_ERR_INVALID_HANDLE;
      rc->msg = nullptr;
    }
    return nullptr;
  }
  std::string text;
  if (std::strcmp(kind, "CMPIObjectPath") == 0) {
    text = cmpi_native::object_path_text(static_cast<const CMPIObjectPath*>(object));
  } else if (std::strcmp(kind, "CMPIString") == 0) {
    const CMPIString* s = static_cast<const CMPIString*>(object);
    const char* c = s->ft->getCharPtr(s, nullptr);
    text = c ? c : "";
  } else {
    text = kind;
  }
  return native_new_CMPIString(text.c_str(), rc);
}

CMPIBoolean enc_is_of_type(const CMPIBroker*, const void* object, const char* type,
                           CMPIStatus* rc) {
  const char* kind = native_type_name(object);
  if (rc) {
    rc->rc = kind ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE;
    rc->msg = nullptr;
  }
  return kind && type && std::strcmp(kind, type) == 0 ? 1 : 0;
}

CMPIString* enc_get_type(const CMPIBroker*, const void* object, CMPIStatus* rc) {
  const char* kind = native_type_name(object);
  if (!kind) {
    if (rc) {
      rc->rc = CMPI_RC_ERR_INVALID_HANDLE;
      rc->msg = nullptr;
    }
    return nullptr;
  }
  return native_new_CMPIString(kind, rc);
}

CMPIString* enc_get_message(const CMPIBroker*, const char*, const char* defMsg, CMPIStatus* rc,
                            CMPICount, ...) {
  return native_new_CMPIString(defMsg ? defMsg : "", rc);
}

CMPIStatus enc_log(const CMPIBroker*, int, const char*, const char*, const CMPIString*) {
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus enc_trace(const CMPIBroker*, int, const char*, const char*, const CMPIString*) {
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIError* enc_new_error(const CMPIBroker*, const char*, const char*, const char*,
                         const CMPIErrorSeverity, const CMPIErrorProbableCause, const CMPIrc,
                         CMPIStatus* rc) {
  if (rc) {
    rc->rc = CMPI_RC_ERR_NOT_SUPPORTED;
    rc->msg = nullptr;
  }
  return nullptr;
}

CMPIStatus enc_open_msg(const CMPIBroker*, const char*, CMPIMsgFileHandle* h) {
  if (h) *h = nullptr;
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus enc_close_msg(const CMPIBroker*, const CMPIMsgFileHandle) {
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIString* enc_get_message2(const CMPIBroker*, const char*, const CMPIMsgFileHandle,
                             const char* defMsg, CMPIStatus* rc, CMPICount, ...) {
  return native_new_CMPIString(defMsg ? defMsg : "", rc);
}

CMPIBrokerEncFT kEncFT = {
    CMPICurrentVersion, enc_new_instance, enc_new_path,    enc_new_args,
    enc_new_string,     enc_new_array,    enc_new_dt,      enc_new_dt_bin,
    enc_new_dt_chars,   enc_new_select,   enc_class_is_a,  enc_to_string,
    enc_is_of_type,     enc_get_type,     enc_get_message, enc_log,
    enc_trace,          enc_new_error,    enc_open_msg,    enc_close_msg,
    enc_get_message2,
};

}  // namespace

extern "C" CMPIBrokerEncFT* native_broker_encft(void) { return &kEncFT; }
