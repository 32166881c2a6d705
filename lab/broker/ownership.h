// Who owns what the broker hands a provider, held to the rules of the broker the providers are
// written for:
//  - a call's own context and objects (context, path, arguments, result) are valid only until
//    the provider returns from the call;
//  - what a provider makes through the broker, and every enumeration an up-call returns,
//    belongs to the thread that got it: only that thread releases it, at most once, and what
//    it leaves is freed when the call it was made in returns, or when the thread ends (or
//    detaches);
//  - an enumeration left to a thread's end is a fault (the real broker frees its array twice
//    there and the process dies);
//  - a context clone is ended with exactly one release, from any thread.
// A provider that breaks a rule stops the broker with a message naming the object kind and
// the rule (on stderr and in the broker log), so the fault shows in the lab.
#pragma once

#include <string>

#include "cmpidt.h"
#include "cmpift.h"

namespace cimbroker::ownership {

// Where rule breaks are reported besides stderr (the broker's log); nullptr: stderr only.
using Reporter = void (*)(void* arg, const char* text);
void set_reporter(Reporter fn, void* arg);
void clear_reporter(void* arg);

// A provider call running on this thread (what = "the InvokeMethod call of provider X"):
// objects made during it are freed when it ends. Every scope (call, thread, attach) is also a
// call arena of the native objects, so what the broker itself makes there goes with it.
class CallScope {
 public:
  explicit CallScope(const std::string& what);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The call's own objects as the provider sees them: valid until this scope ends.
  const CMPIContext* own(const CMPIContext* p);
  const CMPIObjectPath* own(const CMPIObjectPath* p);
  const CMPIInstance* own(const CMPIInstance* p);
  const CMPIArgs* own(const CMPIArgs* p);
  CMPIArgs* own(CMPIArgs* p);
  const CMPIResult* own(const CMPIResult* p);

 private:
  void* scope_;
};

// Makes sure the current thread has a scope of its own when it is in no call (a provider's
// thread): what it gets is then freed when it ends.
void enter_thread();

// CBAttachThread / CBDetachThread: objects made in between are freed at the detach.
void attach();
bool detach();  // false when the thread is not attached

// Takes over an object that a provider gets from the broker on this thread (made through the
// broker's factories, or an enumeration from an up-call) and gives back what the provider
// sees.
CMPIString* adopt(CMPIString* p);
CMPIArray* adopt(CMPIArray* p);
CMPIObjectPath* adopt(CMPIObjectPath* p);
CMPIInstance* adopt(CMPIInstance* p);
CMPIArgs* adopt(CMPIArgs* p);
CMPIDateTime* adopt(CMPIDateTime* p);
CMPIEnumeration* adopt_upcall(CMPIEnumeration* p);

// A context clone held to "exactly one release" (from any thread).
CMPIContext* adopt_clone(CMPIContext* p);

// The native object behind what a provider passed (checked for use after its end); any
// other pointer as it is.
const void* unwrap(const void* object);

// The factory table given to providers: the native factories, with what they make taken over.
CMPIBrokerEncFT* guarded_encft();

}  // namespace cimbroker::ownership
