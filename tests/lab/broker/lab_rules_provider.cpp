// LabRules (libbrokertestrules.so): methods of LAB_Rules in root/lab that each break one of
// the broker's ownership rules on a thread of their own, and one that keeps all of them.
// The up-calls go to LAB_Widget (libbrokertestprov.so).
//
//   DoubleRelease        a thread releases an up-call's enumeration twice
//   OtherThreadRelease   a string made on one thread is released on another
//   LeaveEnumeration     a thread ends with an up-call's enumeration unreleased
//   CloneTwice           a context clone is released twice
//   ContextAfterReturn   a thread reads the call's context after the call returned
//   ArgsAfterReturn      a thread reads the call's in-arguments after the call returned
//   ObjectAfterReturn    a thread uses a string made during the call after it returned
//   Follow               a joined thread and an attached, detached one that keep the rules;
//                        returns 0 once both are done

#include <pthread.h>
#include <unistd.h>

#include <string>

#include "cmpi_native.h"
#include "cmpimacs.h"

static const CMPIBroker* broker;

namespace {

const char kNs[] = "root/lab";

CMPIObjectPath* widgets() { return CMNewObjectPath(broker, kNs, "LAB_Widget", nullptr); }

struct Work {
  const CMPIContext* ctx = nullptr;
  const CMPIArgs* in = nullptr;
  CMPIString* str = nullptr;
};

void run_joined(void* (*fn)(void*), Work* w) {
  pthread_t t;
  pthread_create(&t, nullptr, fn, w);
  pthread_join(t, nullptr);
}

void run_detached(void* (*fn)(void*), Work* w) {
  pthread_t t;
  pthread_create(&t, nullptr, fn, w);
  pthread_detach(t);
}

void* double_release(void* arg) {
  auto* w = static_cast<Work*>(arg);
  CMPIContext* ctx = native_clone_CMPIContext(w->ctx);
  CMPIObjectPath* op = widgets();
  CMPIEnumeration* e = CBEnumInstanceNames(broker, ctx, op, nullptr);
  CMRelease(e);
  CMRelease(e);
  return nullptr;
}

void* release_string(void* arg) {
  CMRelease(static_cast<Work*>(arg)->str);
  return nullptr;
}

void* make_and_hand_over(void* arg) {
  auto* w = static_cast<Work*>(arg);
  w->str = CMNewString(broker, "made here", nullptr);
  run_joined(release_string, w);
  return nullptr;
}

void* leave_enumeration(void* arg) {
  auto* w = static_cast<Work*>(arg);
  CMPIContext* ctx = native_clone_CMPIContext(w->ctx);
  CMPIObjectPath* op = widgets();
  CBEnumInstanceNames(broker, ctx, op, nullptr);
  CMRelease(op);
  CMRelease(ctx);
  return nullptr;
}

void* clone_twice(void* arg) {
  CMPIContext* ctx = native_clone_CMPIContext(static_cast<Work*>(arg)->ctx);
  CMRelease(ctx);
  CMRelease(ctx);
  return nullptr;
}

void* context_later(void* arg) {
  usleep(300 * 1000);
  CMGetContextEntry(static_cast<Work*>(arg)->ctx, CMPIPrincipal, nullptr);
  return nullptr;
}

void* args_later(void* arg) {
  usleep(300 * 1000);
  CMGetArg(static_cast<Work*>(arg)->in, "Text", nullptr);
  return nullptr;
}

void* string_later(void* arg) {
  usleep(300 * 1000);
  CMGetCharsPtr(static_cast<Work*>(arg)->str, nullptr);
  return nullptr;
}

// Everything a thread gets is released once by that thread, except what it may leave to its
// end (objects it made, never enumerations).
void* follow(void* arg) {
  auto* w = static_cast<Work*>(arg);
  CMPIContext* ctx = native_clone_CMPIContext(w->ctx);
  CMPIObjectPath* op = widgets();
  for (int i = 0; i < 3; ++i) {
    CMPIStatus st;
    CMPIEnumeration* e = CBEnumInstances(broker, ctx, op, nullptr, &st);
    while (e && CMHasNext(e, nullptr)) CMGetNext(e, nullptr);
    if (e) CMRelease(e);
    if (st.msg) CMRelease(st.msg);
  }
  CMPIArgs* in = CMNewArgs(broker, nullptr);
  CMPIArgs* out = CMNewArgs(broker, nullptr);
  CMAddArg(in, "Text", "kept", CMPI_chars);
  CBInvokeMethod(broker, ctx, op, "Echo", in, out, nullptr);
  CMRelease(in);
  // Many objects on one thread, some of them left to its end.
  for (int i = 0; i < 1000; ++i) {
    CMPIString* s = CMNewString(broker, "one of many", nullptr);
    if (i % 100 != 0) CMRelease(s);
  }
  CMNewString(broker, "left to the thread's end", nullptr);
  CMRelease(ctx);
  return nullptr;
}

struct Attached {
  CMPIContext* ctx;
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
  bool done = false;
};

void* follow_attached(void* arg) {
  auto* a = static_cast<Attached*>(arg);
  CBAttachThread(broker, a->ctx);
  CMPIObjectPath* op = widgets();
  CMPIEnumeration* e = CBEnumInstanceNames(broker, a->ctx, op, nullptr);
  if (e) CMRelease(e);
  CMNewString(broker, "left to the detach", nullptr);
  CBDetachThread(broker, a->ctx);
  CMRelease(a->ctx);
  pthread_mutex_lock(&a->mu);
  a->done = true;
  pthread_cond_signal(&a->cv);
  pthread_mutex_unlock(&a->mu);
  return nullptr;
}

}  // namespace

extern "C" {

CMPIStatus LabRulesMethodCleanup(CMPIMethodMI*, const CMPIContext*, CMPIBoolean) {
  CMReturn(CMPI_RC_OK);
}

CMPIStatus LabRulesInvokeMethod(CMPIMethodMI*, const CMPIContext* ctx, const CMPIResult* rslt,
                                const CMPIObjectPath*, const char* method, const CMPIArgs* in,
                                CMPIArgs*) {
  std::string m = method;
  // Threads that outlive the call keep their record (a test process ends soon after).
  auto* w = new Work;
  w->ctx = ctx;
  w->in = in;
  if (m == "DoubleRelease") {
    run_joined(double_release, w);
  } else if (m == "OtherThreadRelease") {
    run_joined(make_and_hand_over, w);
  } else if (m == "LeaveEnumeration") {
    run_joined(leave_enumeration, w);
  } else if (m == "CloneTwice") {
    run_joined(clone_twice, w);
  } else if (m == "ContextAfterReturn") {
    run_detached(context_later, w);
  } else if (m == "ArgsAfterReturn") {
    run_detached(args_later, w);
  } else if (m == "ObjectAfterReturn") {
    w->str = CMNewString(broker, "made during the call", nullptr);
    run_detached(string_later, w);
  } else if (m == "Follow") {
    run_joined(follow, w);
    Attached a;
    a.ctx = CBPrepareAttachThread(broker, ctx);
    pthread_t t;
    pthread_create(&t, nullptr, follow_attached, &a);
    pthread_detach(t);
    pthread_mutex_lock(&a.mu);
    while (!a.done) pthread_cond_wait(&a.cv, &a.mu);
    pthread_mutex_unlock(&a.mu);
    delete w;
  } else {
    delete w;
    CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  }
  CMPIUint32 rv = 0;
  CMReturnData(rslt, &rv, CMPI_uint32);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

}  // extern "C"

CMMethodMIStub(LabRules, LabRules, broker, CMNoHook)
