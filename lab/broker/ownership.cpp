// Ownership rules for what providers get from the broker (see ownership.h).
//
// Every object handed to a provider is a shell: the public record {hdl, ft} with a table of
// this file in ft that checks the shell's state and passes the call on to the native object
// behind it. A shell outlives its object (it is kept in a graveyard), so a second release or a
// use after the end is caught with a message instead of touching freed memory.

#include "ownership.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

#include "cmpi_native.h"

namespace cimbroker::ownership {

namespace {

enum class Role {
  Call,        // the call's own context, path, arguments, result
  Made,        // made through the broker's factories
  UpcallEnum,  // an enumeration an up-call returned
  Clone,       // a context clone: one release, from any thread
};

enum State : int { kLive = 0, kReleased, kCallEnded, kThreadEnded };
enum class ScopeKind { Call, Thread, Attach };

struct Scope;

struct Shell {
  void* hdl;  // as the native object's (CMGetCharPtr reads a string's text here)
  void* ft;   // a table of this file
  void* real;
  const char* kind;
  Role role;
  std::atomic<int> state;
  long owner;  // the thread that got it; 0 for any thread
  Scope* scope;
  char where[200];  // what it belongs to, for messages
};

struct Scope {
  ScopeKind kind;
  std::string what;
  std::vector<Shell*> shells;
  size_t compact_at = 256;  // a long-lived thread's released shells go to the graveyard
  void* arena_prev;
};

long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

std::mutex g_mu;
Reporter g_reporter = nullptr;
void* g_reporter_arg = nullptr;

// Dead shells; the oldest are freed once there are very many.
std::vector<Shell*>* g_dead = new std::vector<Shell*>;
constexpr size_t kMaxDead = 1u << 20;

void bury(Shell* s) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_dead->push_back(s);
  if (g_dead->size() > kMaxDead) {
    size_t half = g_dead->size() / 2;
    for (size_t i = 0; i < half; ++i) delete (*g_dead)[i];
    g_dead->erase(g_dead->begin(), g_dead->begin() + static_cast<long>(half));
  }
}

[[noreturn]] void violation(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void violation(const char* fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  std::string text = std::string("ownership rule broken: ") + msg;
  std::fprintf(stderr, "cimbroker: %s\n", text.c_str());
  std::fflush(stderr);
  Reporter fn;
  void* arg;
  {
    std::lock_guard<std::mutex> lk(g_mu);
    fn = g_reporter;
    arg = g_reporter_arg;
  }
  if (fn) fn(arg, text.c_str());
  std::abort();
}

[[noreturn]] void dead_use(const Shell* s, bool releasing, int state) {
  if (state == kReleased) {
    if (releasing)
      violation("%s released twice (%s; an object is released once, by the thread that got it)",
                s->kind, s->where);
    violation("%s used after it was released (%s)", s->kind, s->where);
  }
  if (state == kCallEnded) {
    if (s->role == Role::Call)
      violation(
          "%s of %s used after that call returned (a call's context and objects are valid only "
          "until the provider returns; a thread that goes on clones the context before)",
          s->kind, s->where);
    violation("%s %s used after that call returned (what a call gets is freed when it returns)",
              s->kind, s->where);
  }
  violation("%s %s used after that thread ended", s->kind, s->where);
}

// ---------------------------------------------------------------------------
// scopes of the current thread

struct ThreadState {
  std::vector<Scope*> stack;
  ~ThreadState();
};
thread_local ThreadState t_state;

Scope* push_scope(ScopeKind kind, std::string what) {
  auto* s = new Scope;
  s->kind = kind;
  s->what = std::move(what);
  s->arena_prev = native_arena_begin();
  t_state.stack.push_back(s);
  return s;
}

template <class Pub>
void release_real(Shell* s) {
  Pub* r = static_cast<Pub*>(s->real);
  s->real = nullptr;
  s->hdl = nullptr;
  if (r) r->ft->release(r);
}

void release_real_of(Shell* s);

void end_scope(Scope* sc) {
  if (sc->kind != ScopeKind::Call) {
    for (Shell* s : sc->shells)
      if (s->role == Role::UpcallEnum && s->state.load() == kLive)
        violation(
            "%s %s was not released before the thread ended (a thread releases every "
            "enumeration its up-calls returned before it ends or detaches)",
            s->kind, s->where);
  }
  int end_state = sc->kind == ScopeKind::Call ? kCallEnded : kThreadEnded;
  for (Shell* s : sc->shells) {
    int live = kLive;
    if (!s->state.compare_exchange_strong(live, end_state)) continue;
    if (s->role == Role::Call) {
      s->real = nullptr;
      s->hdl = nullptr;
    } else {
      release_real_of(s);
    }
  }
  for (Shell* s : sc->shells) bury(s);
  void* prev = sc->arena_prev;
  auto& st = t_state.stack;
  for (auto it = st.end(); it != st.begin();) {
    --it;
    if (*it == sc) {
      st.erase(it);
      break;
    }
  }
  delete sc;
  native_arena_end(prev);
}

ThreadState::~ThreadState() {
  while (!stack.empty()) end_scope(stack.back());
}

Scope* current_scope() {
  enter_thread();
  return t_state.stack.back();
}

// ---------------------------------------------------------------------------
// the shells' tables

template <class Pub>
struct Kind;

template <class Pub>
Shell* shell_of(const Pub* p) {
  return reinterpret_cast<Shell*>(const_cast<Pub*>(p));
}

template <class Pub>
Pub* live_real(const Pub* p) {
  const Shell* s = shell_of(p);
  int st = s->state.load(std::memory_order_acquire);
  if (st != kLive) dead_use(s, false, st);
  return static_cast<Pub*>(s->real);
}

template <auto M>
struct Fwd;
template <class FT, class R, class P, class... A, R (*FT::*M)(P, A...)>
struct Fwd<M> {
  static R call(P p, A... a) {
    using Pub = std::remove_const_t<std::remove_pointer_t<P>>;
    Pub* r = live_real<Pub>(p);
    return (r->ft->*M)(r, a...);
  }
};

template <class Pub>
CMPIStatus sh_release(Pub* p) {
  Shell* s = shell_of(p);
  int st = s->state.load(std::memory_order_acquire);
  if (st != kLive) dead_use(s, true, st);
  if (s->role == Role::Call) return CMPIStatus{CMPI_RC_OK, nullptr};  // the broker's own
  long me = thread_id();
  if (s->owner != 0 && s->owner != me)
    violation(
        "%s %s released on thread %ld (an object is released by the thread that got it, never "
        "by another)",
        s->kind, s->where, me);
  int live = kLive;
  if (!s->state.compare_exchange_strong(live, kReleased)) dead_use(s, true, live);
  release_real<Pub>(s);
  if (!s->scope) bury(s);  // scoped shells are buried when their scope ends
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

template <class Pub>
Pub* sh_clone(const Pub* p, CMPIStatus* rc) {
  Pub* r = live_real<Pub>(p);
  return r->ft->clone(r, rc);  // a native copy that the caller owns
}

CMPIContext* ctx_clone(const CMPIContext* p, CMPIStatus* rc) {
  CMPIContext* r = live_real<CMPIContext>(p);
  return adopt_clone(r->ft->clone(r, rc));
}

#define FWD(FT, m) &Fwd<&FT::m>::call

CMPIStringFT g_string_ft = {CMPICurrentVersion, sh_release<CMPIString>, sh_clone<CMPIString>,
                            FWD(CMPIStringFT, getCharPtr)};
CMPIArrayFT g_array_ft = {CMPICurrentVersion,
                          sh_release<CMPIArray>,
                          sh_clone<CMPIArray>,
                          FWD(CMPIArrayFT, getSize),
                          FWD(CMPIArrayFT, getSimpleType),
                          FWD(CMPIArrayFT, getElementAt),
                          FWD(CMPIArrayFT, setElementAt)};
CMPIObjectPathFT g_path_ft = {CMPICurrentVersion,
                              sh_release<CMPIObjectPath>,
                              sh_clone<CMPIObjectPath>,
                              FWD(CMPIObjectPathFT, setNameSpace),
                              FWD(CMPIObjectPathFT, getNameSpace),
                              FWD(CMPIObjectPathFT, setHostname),
                              FWD(CMPIObjectPathFT, getHostname),
                              FWD(CMPIObjectPathFT, setClassName),
                              FWD(CMPIObjectPathFT, getClassName),
                              FWD(CMPIObjectPathFT, addKey),
                              FWD(CMPIObjectPathFT, getKey),
                              FWD(CMPIObjectPathFT, getKeyAt),
                              FWD(CMPIObjectPathFT, getKeyCount),
                              FWD(CMPIObjectPathFT, setNameSpaceFromObjectPath),
                              FWD(CMPIObjectPathFT, setHostAndNameSpaceFromObjectPath),
                              FWD(CMPIObjectPathFT, getClassQualifier),
                              FWD(CMPIObjectPathFT, getPropertyQualifier),
                              FWD(CMPIObjectPathFT, getMethodQualifier),
                              FWD(CMPIObjectPathFT, getParameterQualifier),
                              FWD(CMPIObjectPathFT, toString)};
CMPIInstanceFT g_instance_ft = {CMPICurrentVersion,
                                sh_release<CMPIInstance>,
                                sh_clone<CMPIInstance>,
                                FWD(CMPIInstanceFT, getProperty),
                                FWD(CMPIInstanceFT, getPropertyAt),
                                FWD(CMPIInstanceFT, getPropertyCount),
                                FWD(CMPIInstanceFT, setProperty),
                                FWD(CMPIInstanceFT, getObjectPath),
                                FWD(CMPIInstanceFT, setPropertyFilter),
                                FWD(CMPIInstanceFT, setObjectPath),
                                FWD(CMPIInstanceFT, setPropertyWithOrigin)};
CMPIArgsFT g_args_ft = {CMPICurrentVersion,          sh_release<CMPIArgs>,
                        sh_clone<CMPIArgs>,          FWD(CMPIArgsFT, addArg),
                        FWD(CMPIArgsFT, getArg),     FWD(CMPIArgsFT, getArgAt),
                        FWD(CMPIArgsFT, getArgCount)};
CMPIEnumerationFT g_enum_ft = {CMPICurrentVersion,
                               sh_release<CMPIEnumeration>,
                               sh_clone<CMPIEnumeration>,
                               FWD(CMPIEnumerationFT, getNext),
                               FWD(CMPIEnumerationFT, hasNext),
                               FWD(CMPIEnumerationFT, toArray)};
CMPIContextFT g_context_ft = {
    CMPICurrentVersion,           sh_release<CMPIContext>,        ctx_clone,
    FWD(CMPIContextFT, getEntry), FWD(CMPIContextFT, getEntryAt), FWD(CMPIContextFT, getEntryCount),
    FWD(CMPIContextFT, addEntry)};
CMPIResultFT g_result_ft = {CMPICurrentVersion,
                            sh_release<CMPIResult>,
                            sh_clone<CMPIResult>,
                            FWD(CMPIResultFT, returnData),
                            FWD(CMPIResultFT, returnInstance),
                            FWD(CMPIResultFT, returnObjectPath),
                            FWD(CMPIResultFT, returnDone),
                            FWD(CMPIResultFT, returnError)};
CMPIDateTimeFT g_datetime_ft = {CMPICurrentVersion,
                                sh_release<CMPIDateTime>,
                                sh_clone<CMPIDateTime>,
                                FWD(CMPIDateTimeFT, getBinaryFormat),
                                FWD(CMPIDateTimeFT, getStringFormat),
                                FWD(CMPIDateTimeFT, isInterval)};

#undef FWD

#define KIND(Pub, table)                      \
  template <>                                 \
  struct Kind<Pub> {                          \
    static constexpr const char* name = #Pub; \
    static void* ft() { return &table; }      \
  };
KIND(CMPIString, g_string_ft)
KIND(CMPIArray, g_array_ft)
KIND(CMPIObjectPath, g_path_ft)
KIND(CMPIInstance, g_instance_ft)
KIND(CMPIArgs, g_args_ft)
KIND(CMPIEnumeration, g_enum_ft)
KIND(CMPIContext, g_context_ft)
KIND(CMPIResult, g_result_ft)
KIND(CMPIDateTime, g_datetime_ft)
#undef KIND

bool is_shell(const void* p) {
  if (!p) return false;
  const void* ft = static_cast<const CMPIString*>(p)->ft;
  return ft == &g_string_ft || ft == &g_array_ft || ft == &g_path_ft || ft == &g_instance_ft ||
         ft == &g_args_ft || ft == &g_enum_ft || ft == &g_context_ft || ft == &g_result_ft ||
         ft == &g_datetime_ft;
}

void release_real_of(Shell* s) {
  if (s->ft == &g_string_ft) return release_real<CMPIString>(s);
  if (s->ft == &g_array_ft) return release_real<CMPIArray>(s);
  if (s->ft == &g_path_ft) return release_real<CMPIObjectPath>(s);
  if (s->ft == &g_instance_ft) return release_real<CMPIInstance>(s);
  if (s->ft == &g_args_ft) return release_real<CMPIArgs>(s);
  if (s->ft == &g_enum_ft) return release_real<CMPIEnumeration>(s);
  if (s->ft == &g_context_ft) return release_real<CMPIContext>(s);
  if (s->ft == &g_result_ft) return release_real<CMPIResult>(s);
  if (s->ft == &g_datetime_ft) return release_real<CMPIDateTime>(s);
}

template <class Pub>
Pub* make_shell(const Pub* real, Role role, Scope* scope, const std::string& where) {
  if (!real) return nullptr;
  auto* s = new Shell;
  s->hdl = real->hdl;
  s->ft = Kind<Pub>::ft();
  s->real = const_cast<Pub*>(real);
  s->kind = Kind<Pub>::name;
  s->role = role;
  s->state.store(kLive);
  s->owner = role == Role::Made || role == Role::UpcallEnum ? thread_id() : 0;
  s->scope = scope;
  std::snprintf(s->where, sizeof s->where, "%s", where.c_str());
  if (scope) {
    // Only the scope's own thread adds to it or releases from it.
    if (scope->shells.size() >= scope->compact_at) {
      std::vector<Shell*> live;
      for (Shell* old : scope->shells) {
        if (old->state.load() == kLive)
          live.push_back(old);
        else
          bury(old);
      }
      scope->shells.swap(live);
      scope->compact_at = std::max<size_t>(256, 2 * scope->shells.size());
    }
    scope->shells.push_back(s);
  }
  return reinterpret_cast<Pub*>(s);
}

std::string made_where(const Scope* sc, const char* how) {
  if (sc->kind == ScopeKind::Call) return std::string(how) + " during " + sc->what;
  return std::string(how) + " on " + sc->what;
}

template <class Pub>
Pub* adopt_made(Pub* p) {
  if (!p) return nullptr;
  Scope* sc = current_scope();
  return make_shell(p, Role::Made, sc, made_where(sc, "made"));
}

// ---------------------------------------------------------------------------
// the factory table

CMPIBrokerEncFT* native_eft() { return native_broker_encft(); }

CMPIInstance* g_new_instance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc) {
  return adopt_made(native_eft()->newInstance(mb, op, rc));
}
CMPIObjectPath* g_new_path(const CMPIBroker* mb, const char* ns, const char* cn, CMPIStatus* rc) {
  return adopt_made(native_eft()->newObjectPath(mb, ns, cn, rc));
}
CMPIArgs* g_new_args(const CMPIBroker* mb, CMPIStatus* rc) {
  return adopt_made(native_eft()->newArgs(mb, rc));
}
CMPIString* g_new_string(const CMPIBroker* mb, const char* data, CMPIStatus* rc) {
  return adopt_made(native_eft()->newString(mb, data, rc));
}
CMPIArray* g_new_array(const CMPIBroker* mb, CMPICount max, CMPIType type, CMPIStatus* rc) {
  return adopt_made(native_eft()->newArray(mb, max, type, rc));
}
CMPIDateTime* g_new_dt(const CMPIBroker* mb, CMPIStatus* rc) {
  return adopt_made(native_eft()->newDateTime(mb, rc));
}
CMPIDateTime* g_new_dt_bin(const CMPIBroker* mb, CMPIUint64 t, CMPIBoolean iv, CMPIStatus* rc) {
  return adopt_made(native_eft()->newDateTimeFromBinary(mb, t, iv, rc));
}
CMPIDateTime* g_new_dt_chars(const CMPIBroker* mb, const char* t, CMPIStatus* rc) {
  return adopt_made(native_eft()->newDateTimeFromChars(mb, t, rc));
}
CMPIString* g_to_string(const CMPIBroker* mb, const void* o, CMPIStatus* rc) {
  return adopt_made(native_eft()->toString(mb, unwrap(o), rc));
}
CMPIBoolean g_is_of_type(const CMPIBroker* mb, const void* o, const char* type, CMPIStatus* rc) {
  return native_eft()->isOfType(mb, unwrap(o), type, rc);
}
CMPIString* g_get_type(const CMPIBroker* mb, const void* o, CMPIStatus* rc) {
  return adopt_made(native_eft()->getType(mb, unwrap(o), rc));
}
// The message files are not read: the default message is the text.
CMPIString* g_get_message(const CMPIBroker*, const char*, const char* defMsg, CMPIStatus* rc,
                          CMPICount, ...) {
  return adopt_made(native_new_CMPIString(defMsg ? defMsg : "", rc));
}
CMPIString* g_get_message2(const CMPIBroker*, const char*, const CMPIMsgFileHandle,
                           const char* defMsg, CMPIStatus* rc, CMPICount, ...) {
  return adopt_made(native_new_CMPIString(defMsg ? defMsg : "", rc));
}

CMPIBrokerEncFT make_guarded_eft() {
  CMPIBrokerEncFT t = *native_broker_encft();
  t.newInstance = g_new_instance;
  t.newObjectPath = g_new_path;
  t.newArgs = g_new_args;
  t.newString = g_new_string;
  t.newArray = g_new_array;
  t.newDateTime = g_new_dt;
  t.newDateTimeFromBinary = g_new_dt_bin;
  t.newDateTimeFromChars = g_new_dt_chars;
  t.toString = g_to_string;
  t.isOfType = g_is_of_type;
  t.getType = g_get_type;
  t.getMessage = g_get_message;
  t.getMessage2 = g_get_message2;
  return t;
}

CMPIBrokerEncFT g_guarded_eft = make_guarded_eft();

}  // namespace

void set_reporter(Reporter fn, void* arg) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_reporter = fn;
  g_reporter_arg = arg;
}

void clear_reporter(void* arg) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_reporter_arg == arg) {
    g_reporter = nullptr;
    g_reporter_arg = nullptr;
  }
}

CallScope::CallScope(const std::string& what) {
  scope_ = push_scope(ScopeKind::Call, what + " on thread " + std::to_string(thread_id()));
}

CallScope::~CallScope() { end_scope(static_cast<Scope*>(scope_)); }

namespace {
template <class Pub>
const Pub* own_in(void* scope, const Pub* p) {
  auto* sc = static_cast<Scope*>(scope);
  return make_shell(p, Role::Call, sc, sc->what);
}
}  // namespace

const CMPIContext* CallScope::own(const CMPIContext* p) { return own_in(scope_, p); }
const CMPIObjectPath* CallScope::own(const CMPIObjectPath* p) { return own_in(scope_, p); }
const CMPIInstance* CallScope::own(const CMPIInstance* p) { return own_in(scope_, p); }
const CMPIArgs* CallScope::own(const CMPIArgs* p) { return own_in(scope_, p); }
CMPIArgs* CallScope::own(CMPIArgs* p) { return const_cast<CMPIArgs*>(own_in(scope_, p)); }
const CMPIResult* CallScope::own(const CMPIResult* p) { return own_in(scope_, p); }

void enter_thread() {
  if (t_state.stack.empty()) push_scope(ScopeKind::Thread, "thread " + std::to_string(thread_id()));
}

void attach() {
  push_scope(ScopeKind::Attach, "thread " + std::to_string(thread_id()) + " (attached)");
}

bool detach() {
  auto& st = t_state.stack;
  if (st.empty() || st.back()->kind != ScopeKind::Attach) return false;
  end_scope(st.back());
  return true;
}

CMPIString* adopt(CMPIString* p) { return adopt_made(p); }
CMPIArray* adopt(CMPIArray* p) { return adopt_made(p); }
CMPIObjectPath* adopt(CMPIObjectPath* p) { return adopt_made(p); }
CMPIInstance* adopt(CMPIInstance* p) { return adopt_made(p); }
CMPIArgs* adopt(CMPIArgs* p) { return adopt_made(p); }
CMPIDateTime* adopt(CMPIDateTime* p) { return adopt_made(p); }

CMPIEnumeration* adopt_upcall(CMPIEnumeration* p) {
  if (!p) return nullptr;
  Scope* sc = current_scope();
  return make_shell(p, Role::UpcallEnum, sc, made_where(sc, "returned by an up-call"));
}

CMPIContext* adopt_clone(CMPIContext* p) {
  if (!p) return nullptr;
  return make_shell(p, Role::Clone, nullptr,
                    "a context clone made on thread " + std::to_string(thread_id()));
}

const void* unwrap(const void* object) {
  while (is_shell(object)) {
    const Shell* s = reinterpret_cast<const Shell*>(object);
    int st = s->state.load(std::memory_order_acquire);
    if (st != kLive) dead_use(s, false, st);
    object = s->real;
  }
  return object;
}

CMPIBrokerEncFT* guarded_encft() { return &g_guarded_eft; }

}  // namespace cimbroker::ownership
