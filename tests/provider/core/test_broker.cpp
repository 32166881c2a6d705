#include "test_broker.h"

#include <mutex>

#include "drav_pkg_installer_broker.h"

namespace testbroker {

namespace {

CMPIContext* prepare_attach(const CMPIBroker*, const CMPIContext* ctx) {
  return native_clone_CMPIContext(ctx);
}
CMPIStatus attach(const CMPIBroker*, const CMPIContext*) { return CMPIStatus{CMPI_RC_OK, nullptr}; }
CMPIStatus detach(const CMPIBroker*, const CMPIContext* ctx) {
  CMPIContext* c = const_cast<CMPIContext*>(ctx);
  c->ft->release(c);
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

InvokeHook g_invoke_hook;

// Status messages the broker made for up-calls: the caller never releases them (they are
// the broker's), so the broker frees them when the test program ends.
struct Messages {
  std::mutex m;
  std::vector<CMPIString*> made;
  ~Messages() {
    for (CMPIString* s : made) CMRelease(s);
  }
} g_messages;

CMPIData invoke_method(const CMPIBroker*, const CMPIContext* ctx, const CMPIObjectPath* op,
                       const char* method, const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc) {
  CMPIData d{};
  d.type = CMPI_null;
  d.state = CMPI_nullValue;
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  if (g_invoke_hook)
    d = g_invoke_hook(ctx, op, method, in, out, &st);
  else
    st = status_message(CMPI_RC_ERR_NOT_FOUND, "No provider for this class");
  if (rc) *rc = st;
  return d;
}

CMPIBrokerFT make_bft() {
  CMPIBrokerFT ft{};
  ft.brokerVersion = 200;
  ft.brokerName = "testbroker";
  ft.prepareAttachThread = prepare_attach;
  ft.attachThread = attach;
  ft.detachThread = detach;
  ft.invokeMethod = invoke_method;
  return ft;
}

CMPIBrokerFT g_bft = make_bft();
CMPIBroker g_broker = {nullptr, &g_bft, nullptr, nullptr, nullptr};

std::string text(const CMPIData& d) {
  if (d.state & CMPI_nullValue) return "<null>";
  if (d.type == CMPI_string && d.value.string) {
    const char* s = CMGetCharsPtr(d.value.string, nullptr);
    return s ? s : "";
  }
  if (d.type == CMPI_chars && d.value.chars) return d.value.chars;
  if (d.type == CMPI_uint16) return std::to_string(d.value.uint16);
  return "<type " + std::to_string(d.type) + ">";
}

std::vector<std::pair<std::string, std::string>> keys_of(const CMPIObjectPath* op) {
  std::vector<std::pair<std::string, std::string>> out;
  CMPICount n = CMGetKeyCount(op, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetKeyAt(op, i, &name, nullptr);
    out.emplace_back(name ? CMGetCharsPtr(name, nullptr) : "", text(d));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> props_of(const CMPIInstance* ci) {
  std::vector<std::pair<std::string, std::string>> out;
  CMPICount n = CMGetPropertyCount(ci, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetPropertyAt(ci, i, &name, nullptr);
    out.emplace_back(name ? CMGetCharsPtr(name, nullptr) : "", text(d));
  }
  return out;
}

// Copies what a call answered before its arena ends.
Answer collect(const CMPIStatus& st, const CMPIResult* rslt, const CMPIArgs* out) {
  Answer a;
  a.rc = st.rc;
  a.msg = native_status_text(&st);
  a.done = native_result_done(rslt);
  CMPICount n = native_result_count(rslt);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIData d = native_result_at(rslt, i);
    if (d.type == CMPI_uint32) {
      a.has_return = true;
      a.ret = d.value.uint32;
    } else if (d.type == CMPI_instance) {
      a.items.push_back(props_of(d.value.inst));
    } else if (d.type == CMPI_ref) {
      a.items.push_back(keys_of(d.value.ref));
    }
  }
  if (out) {
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIData job = CMGetArg(out, "Job", &rc);
    if (rc.rc == CMPI_RC_OK && job.type == CMPI_ref && job.value.ref)
      for (auto& kv : keys_of(job.value.ref))
        if (kv.first == "InstanceID") a.job_id = kv.second;
  }
  return a;
}

struct Arena {
  void* prev;
  Arena() : prev(native_arena_begin()) {}
  ~Arena() { native_arena_end(prev); }
};

}  // namespace

const CMPIBroker* broker() {
  if (!g_broker.eft) g_broker.eft = native_broker_encft();
  return &g_broker;
}

CMPIStatus status_message(CMPIrc rc, const char* msg) {
  // A clone never joins a call arena, so the message outlives the call.
  CMPIString* made = native_new_CMPIString(msg, nullptr);
  CMPIString* s = CMClone(made, nullptr);
  CMRelease(made);
  std::lock_guard<std::mutex> lk(g_messages.m);
  g_messages.made.push_back(s);
  return CMPIStatus{rc, s};
}

void set_invoke_hook(InvokeHook hook) { g_invoke_hook = std::move(hook); }

Answer invoke(const char* cls, const char* method, const In& in) {
  const CMPIBroker* mb = broker();
  CMPIMethodMI* mi = NUV_VMWarePackageInstallationProvider_Create_MethodMI(mb, nullptr, nullptr);
  Arena arena;
  CMPIContext* ctx = native_new_CMPIContext(nullptr);
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIObjectPath* ref = native_new_CMPIObjectPath("drav/cimv2", cls, nullptr);
  CMPIArgs* args = nullptr;
  if (in.present) {
    args = native_new_CMPIArgs(nullptr);
    if (in.has_uri) {
      if (in.uri_not_string) {
        CMPIUint32 v = 5;
        CMAddArg(args, "URI", &v, CMPI_uint32);
      } else {
        CMAddArg(args, "URI", in.uri.c_str(), CMPI_chars);
      }
    }
    if (in.has_options) {
      CMPIArray* arr =
          native_new_CMPIArray(static_cast<CMPICount>(in.options.size()), CMPI_uint16, nullptr);
      for (std::size_t i = 0; i < in.options.size(); ++i)
        CMSetArrayElementAt(arr, static_cast<CMPICount>(i), &in.options[i], CMPI_uint16);
      CMAddArg(args, "InstallOptions", &arr, CMPI_uint16A);
    }
    if (in.has_update_args) CMAddArg(args, "UpdateArgs", in.update_args.c_str(), CMPI_chars);
  }
  CMPIArgs* out = native_new_CMPIArgs(nullptr);
  CMPIStatus st = mi->ft->invokeMethod(mi, ctx, rslt, ref, method, args, out);
  return collect(st, rslt, out);
}

Answer enum_names() {
  const CMPIBroker* mb = broker();
  CMPIInstanceMI* mi =
      NUV_VMWarePackageInstallationProvider_Create_InstanceMI(mb, nullptr, nullptr);
  Arena arena;
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIObjectPath* ref =
      native_new_CMPIObjectPath("drav/cimv2", "KOLTA_VMpkgInstallationService", nullptr);
  CMPIStatus st = mi->ft->enumerateInstanceNames(mi, nullptr, rslt, ref);
  return collect(st, rslt, nullptr);
}

Answer enum_instances() {
  const CMPIBroker* mb = broker();
  CMPIInstanceMI* mi =
      NUV_VMWarePackageInstallationProvider_Create_InstanceMI(mb, nullptr, nullptr);
  Arena arena;
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIObjectPath* ref =
      native_new_CMPIObjectPath("drav/cimv2", "KOLTA_VMpkgInstallationService", nullptr);
  CMPIStatus st = mi->ft->enumerateInstances(mi, nullptr, rslt, ref, nullptr);
  return collect(st, rslt, nullptr);
}

Answer get_instance(const char* system_name) {
  const CMPIBroker* mb = broker();
  CMPIInstanceMI* mi =
      NUV_VMWarePackageInstallationProvider_Create_InstanceMI(mb, nullptr, nullptr);
  Arena arena;
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIObjectPath* ref =
      native_new_CMPIObjectPath("drav/cimv2", "KOLTA_VMpkgInstallationService", nullptr);
  CMAddKey(ref, "SystemName", system_name, CMPI_chars);
  CMAddKey(ref, "Name", "someone else", CMPI_chars);
  CMPIStatus st = mi->ft->getInstance(mi, nullptr, rslt, ref, nullptr);
  return collect(st, rslt, nullptr);
}

namespace {
CMPIObjectPath* job_path(const char* id) {
  CMPIObjectPath* ref = native_new_CMPIObjectPath("drav/cimv2", "CIM_ConcreteJob", nullptr);
  if (id) CMAddKey(ref, "InstanceID", id, CMPI_chars);
  return ref;
}
}  // namespace

Answer job_get(CMPIInstanceMI* mi, const char* id) {
  Arena arena;
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIStatus st = mi->ft->getInstance(mi, nullptr, rslt, job_path(id), nullptr);
  return collect(st, rslt, nullptr);
}

Answer job_enum(CMPIInstanceMI* mi) {
  Arena arena;
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIStatus st = mi->ft->enumerateInstances(mi, nullptr, rslt, job_path(nullptr), nullptr);
  return collect(st, rslt, nullptr);
}

Answer job_delete(CMPIInstanceMI* mi, const char* id) {
  Arena arena;
  CMPIResult* rslt = native_new_CMPIResult(nullptr);
  CMPIStatus st = mi->ft->deleteInstance(mi, nullptr, rslt, job_path(id));
  return collect(st, rslt, nullptr);
}

}  // namespace testbroker
