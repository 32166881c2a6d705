// Lab providers for the broker's tests.
//
// LabWidget (libbrokertestprov.so): instances of LAB_Widget in root/lab
// (Name w1 and w2) and its methods:
//   Echo(Text)         out Echo = Text, returns 0
//   Fail()             CMPI_RC_ERR_FAILED "widget failure"
//   Count()            up-call: number of LAB_Widget names, returns it
//   Relay(Text)        up-call: LAB_Peer.Upper(Text), out Echo = its answer
//   Burst(Calls)       Calls threads at once, each up-calling LAB_Peer.Slow
//                      with a cloned context; returns how many distinct
//                      broker threads served them
//   Background()       a detached worker makes an up-call after the call
//                      returned, with a cloned context; returns 0
// LabPeer (libbrokertestpeer.so, see lab_peer_provider.cpp).

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmpi_native.h"
#include "cmpimacs.h"

static const CMPIBroker* broker;

namespace {

const char kNs[] = "root/lab";
const char kClass[] = "LAB_Widget";
const char* const kNames[] = {"w1", "w2"};

std::string chars(CMPIString* s) { return s && CMGetCharPtr(s) ? CMGetCharPtr(s) : ""; }

// Enumerated widgets are built on a path without keys (the broker names
// them from the class's key properties); GetInstance gives a keyed path.
CMPIInstance* make_widget(const char* name, CMPIUint32 size, bool keyed) {
  CMPIObjectPath* op = CMNewObjectPath(broker, kNs, kClass, nullptr);
  if (keyed) CMAddKey(op, "Name", name, CMPI_chars);
  CMPIInstance* inst = CMNewInstance(broker, op, nullptr);
  CMSetProperty(inst, "Name", name, CMPI_chars);
  CMSetProperty(inst, "Size", &size, CMPI_uint32);
  CMSetProperty(inst, "Label", "a \"quoted\" <widget> & more", CMPI_chars);
  return inst;
}

CMPIObjectPath* peer_path() { return CMNewObjectPath(broker, kNs, "LAB_Peer", nullptr); }

}  // namespace

extern "C" {

CMPIStatus LabWidgetCleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}

CMPIStatus LabWidgetEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                      const CMPIObjectPath*) {
  for (const char* n : kNames) {
    CMPIObjectPath* op = CMNewObjectPath(broker, kNs, kClass, nullptr);
    CMAddKey(op, "Name", n, CMPI_chars);
    CMReturnObjectPath(rslt, op);
  }
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

CMPIStatus LabWidgetEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                  const CMPIObjectPath*, const char**) {
  CMPIUint32 size = 10;
  for (const char* n : kNames) {
    CMReturnInstance(rslt, make_widget(n, size, false));
    size += 10;
  }
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

CMPIStatus LabWidgetGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                const CMPIObjectPath* ref, const char**) {
  CMPIStatus st;
  CMPIData key = CMGetKey(ref, "Name", &st);
  std::string want = st.rc == CMPI_RC_OK && key.type == CMPI_string ? chars(key.value.string) : "";
  CMPIUint32 size = 10;
  for (const char* n : kNames) {
    if (want == n) {
      CMReturnInstance(rslt, make_widget(n, size, true));
      CMReturnDone(rslt);
      CMReturn(CMPI_RC_OK);
    }
    size += 10;
  }
  CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "no such widget");
}

CMPIStatus LabWidgetCreateInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                   const CMPIObjectPath*, const CMPIInstance*) {
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus LabWidgetModifyInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                   const CMPIObjectPath*, const CMPIInstance*, const char**) {
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

// The widgets are fixed: deleting one that exists answers OK and changes nothing.
CMPIStatus LabWidgetDeleteInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                   const CMPIObjectPath* ref) {
  CMPIData key = CMGetKey(ref, "Name", nullptr);
  std::string want = key.type == CMPI_string ? chars(key.value.string) : "";
  for (const char* n : kNames)
    if (want == n) CMReturn(CMPI_RC_OK);
  CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "no such widget");
}

CMPIStatus LabWidgetExecQuery(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                              const CMPIObjectPath*, const char*, const char*) {
  CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus LabWidgetMethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}

}  // extern "C"

namespace {

struct BurstShared {
  const CMPIContext* ctx;
  std::atomic<int> failures{0};
  std::vector<CMPIUint32> tids;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
};

void* burst_one(void* arg) {
  auto* b = static_cast<BurstShared*>(arg);
  CMPIContext* ctx = native_clone_CMPIContext(b->ctx);
  CMPIObjectPath* op = peer_path();
  CMPIArgs* in = CMNewArgs(broker, nullptr);
  CMPIArgs* out = CMNewArgs(broker, nullptr);
  CMPIUint32 ms = 100;
  CMAddArg(in, "Millis", &ms, CMPI_uint32);
  CMPIStatus st;
  CMPIData d = CBInvokeMethod(broker, ctx, op, "Slow", in, out, &st);
  if (st.rc != CMPI_RC_OK || d.type != CMPI_uint32) {
    ++b->failures;
  } else {
    pthread_mutex_lock(&b->mu);
    b->tids.push_back(d.value.uint32);
    pthread_mutex_unlock(&b->mu);
  }
  if (st.msg) CMRelease(st.msg);
  CMRelease(out);
  CMRelease(in);
  CMRelease(op);
  CMRelease(ctx);
  return nullptr;
}

void* background(void* arg) {
  CMPIContext* ctx = static_cast<CMPIContext*>(arg);
  usleep(200 * 1000);  // well after the method call has returned
  CMPIObjectPath* op = peer_path();
  CMPIArgs* in = CMNewArgs(broker, nullptr);
  CMAddArg(in, "Text", "from the worker", CMPI_chars);
  CMPIArgs* out = CMNewArgs(broker, nullptr);
  CMPIStatus st;
  CBInvokeMethod(broker, ctx, op, "Upper", in, out, &st);
  CMRelease(out);
  CMRelease(in);
  CMRelease(op);
  CMRelease(ctx);
  return nullptr;
}

}  // namespace

extern "C" CMPIStatus LabWidgetInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx,
                                            const CMPIResult* rslt, const CMPIObjectPath* ref,
                                            const char* method, const CMPIArgs* in, CMPIArgs* out) {
  CMPIUint32 rv = 0;
  std::string m = method;
  if (m == "Echo") {
    CMPIStatus st;
    CMPIData d = CMGetArg(in, "Text", &st);
    if (st.rc != CMPI_RC_OK || d.type != CMPI_string)
      CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Text missing");
    CMAddArg(out, "Echo", CMGetCharPtr(d.value.string), CMPI_chars);
  } else if (m == "Fail") {
    CMReturnWithChars(broker, CMPI_RC_ERR_FAILED, "widget failure");
  } else if (m == "Count") {
    CMPIStatus st;
    CMPIObjectPath* op = CMNewObjectPath(broker, kNs, kClass, nullptr);
    CMPIEnumeration* e = CBEnumInstanceNames(broker, ctx, op, &st);
    if (!e) return st;
    while (CMHasNext(e, nullptr)) {
      CMGetNext(e, nullptr);
      ++rv;
    }
  } else if (m == "Relay") {
    CMPIStatus st;
    CMPIData d = CMGetArg(in, "Text", &st);
    CMPIObjectPath* op = peer_path();
    CMPIArgs* pin = CMNewArgs(broker, nullptr);
    CMPIArgs* pout = CMNewArgs(broker, nullptr);
    if (d.type == CMPI_string) CMAddArg(pin, "Text", CMGetCharPtr(d.value.string), CMPI_chars);
    CBInvokeMethod(broker, ctx, op, "Upper", pin, pout, &st);
    if (st.rc != CMPI_RC_OK) return st;
    CMPIData up = CMGetArg(pout, "Text", nullptr);
    CMAddArg(out, "Echo", CMGetCharPtr(up.value.string), CMPI_chars);
  } else if (m == "Burst") {
    CMPIData d = CMGetArg(in, "Calls", nullptr);
    int calls = d.type == CMPI_string ? std::atoi(CMGetCharPtr(d.value.string))
                                      : static_cast<int>(d.value.uint32);
    if (calls < 1 || calls > 200)
      CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Calls out of range");
    BurstShared shared;
    shared.ctx = ctx;
    std::vector<pthread_t> threads(static_cast<size_t>(calls));
    for (auto& t : threads) pthread_create(&t, nullptr, burst_one, &shared);
    for (auto& t : threads) pthread_join(t, nullptr);
    if (shared.failures > 0) CMReturnWithChars(broker, CMPI_RC_ERR_FAILED, "some up-calls failed");
    std::set<CMPIUint32> distinct(shared.tids.begin(), shared.tids.end());
    rv = static_cast<CMPIUint32>(distinct.size());
  } else if (m == "Background") {
    pthread_t t;
    CMPIContext* worker_ctx = native_clone_CMPIContext(ctx);
    pthread_create(&t, nullptr, background, worker_ctx);
    pthread_detach(t);
  } else {
    CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  }
  (void)ref;
  CMReturnData(rslt, &rv, CMPI_uint32);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

CMInstanceMIStub(LabWidget, LabWidget, broker, CMNoHook)
    CMMethodMIStub(LabWidget, LabWidget, broker, CMNoHook)
