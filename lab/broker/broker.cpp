#include "broker.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <sstream>

#include <pugixml.hpp>

#include "cimxml_codec.h"
#include "cmpi_native.h"
#include "cmpimacs.h"
#include "ownership.h"
#include "text.h"

namespace cimbroker {

namespace {

thread_local bool t_on_pool = false;

std::string lower(std::string_view s) { return txt::to_lower(s); }

std::string text_of(CMPIString* s) {
  const char* c = s ? CMGetCharPtr(s) : nullptr;
  return c ? c : "";
}

std::string route_key(const std::string& ns, const std::string& cn) {
  std::string n = ns;
  while (!n.empty() && n.front() == '/') n.erase(0, 1);
  return lower(n) + ":" + lower(cn);
}

bool is_regular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ends_with(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

// ---------------------------------------------------------------------------
// up-calls

Broker* broker_of(const CMPIBroker* mb) { return static_cast<Broker*>(mb->hdl); }

void set_status(CMPIStatus* rc, const Outcome& o) {
  if (!rc) return;
  rc->rc = o.rc;
  rc->msg = o.msg.empty() ? nullptr : native_new_CMPIString(o.msg.c_str(), nullptr);
}

void set_status(CMPIStatus* rc, CMPIrc code) {
  if (rc) {
    rc->rc = code;
    rc->msg = nullptr;
  }
}

CMPIStatus status_of(const Outcome& o) {
  CMPIStatus st{o.rc, nullptr};
  if (!o.msg.empty()) st.msg = native_new_CMPIString(o.msg.c_str(), nullptr);
  return st;
}

// Runs an up-call; the result object lives in the caller's scope (its call, or on a
// provider's own thread until the thread ends).
Outcome upcall(const CMPIBroker* mb, Call& c, CMPIResult*& r) {
  ownership::enter_thread();
  r = native_new_CMPIResult(nullptr);
  if (!r) return Outcome{CMPI_RC_ERR_FAILED, "out of memory"};
  c.rslt = r;
  CMPIContext* own_ctx = nullptr;
  if (!c.ctx) c.ctx = own_ctx = native_new_CMPIContext(nullptr);
  Outcome o = broker_of(mb)->dispatch_on_pool(c);
  if (own_ctx) CMRelease(own_ctx);
  return o;
}

CMPIEnumeration* enum_upcall(const CMPIBroker* mb, Call& c, CMPIStatus* rc) {
  CMPIResult* r = nullptr;
  Outcome o = upcall(mb, c, r);
  CMPIEnumeration* e = nullptr;
  if (o.rc == CMPI_RC_OK) e = ownership::adopt_upcall(native_result_enumeration(r, nullptr));
  if (r) CMRelease(r);
  set_status(rc, o);
  return e;
}

CMPIContext* mb_prepare_attach(const CMPIBroker*, const CMPIContext* ctx) {
  if (!ctx) return nullptr;
  const auto* real = static_cast<const CMPIContext*>(ownership::unwrap(ctx));
  return ownership::adopt_clone(native_clone_CMPIContext(real));
}

// Objects made between attach and detach on a thread are freed at detach.
CMPIStatus mb_attach(const CMPIBroker*, const CMPIContext*) {
  ownership::attach();
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIStatus mb_detach(const CMPIBroker*, const CMPIContext*) {
  return CMPIStatus{ownership::detach() ? CMPI_RC_OK : CMPI_RC_ERR_FAILED, nullptr};
}

CMPIStatus mb_deliver(const CMPIBroker* mb, const CMPIContext*, const char* ns,
                      const CMPIInstance*) {
  broker_of(mb)->log("indication for %s dropped (no indication support)", ns ? ns : "");
  return CMPIStatus{CMPI_RC_OK, nullptr};
}

CMPIEnumeration* mb_enum_names(const CMPIBroker* mb, const CMPIContext* ctx,
                               const CMPIObjectPath* op, CMPIStatus* rc) {
  Call c;
  c.op = Op::EnumInstanceNames;
  c.ctx = ctx;
  c.ref = op;
  return enum_upcall(mb, c, rc);
}

CMPIInstance* mb_get_instance(const CMPIBroker* mb, const CMPIContext* ctx,
                              const CMPIObjectPath* op, const char** props, CMPIStatus* rc) {
  Call c;
  c.op = Op::GetInstance;
  c.ctx = ctx;
  c.ref = op;
  c.props = props;
  CMPIResult* r = nullptr;
  Outcome o = upcall(mb, c, r);
  CMPIInstance* inst = nullptr;
  if (o.rc == CMPI_RC_OK) {
    CMPIData d = native_result_at(r, 0);
    if (d.type == CMPI_instance && !(d.state & CMPI_nullValue))
      inst = d.value.inst;  // stays with the result, which the arena frees
    else
      o = Outcome{CMPI_RC_ERR_NOT_FOUND, "no instance returned"};
  }
  if (!inst && r) CMRelease(r);
  set_status(rc, o);
  return inst;
}

CMPIObjectPath* mb_create_instance(const CMPIBroker* mb, const CMPIContext* ctx,
                                   const CMPIObjectPath* op, const CMPIInstance* inst,
                                   CMPIStatus* rc) {
  Call c;
  c.op = Op::CreateInstance;
  c.ctx = ctx;
  c.ref = op;
  c.inst = inst;
  CMPIResult* r = nullptr;
  Outcome o = upcall(mb, c, r);
  CMPIObjectPath* made = nullptr;
  if (o.rc == CMPI_RC_OK) {
    CMPIData d = native_result_at(r, 0);
    if (d.type == CMPI_ref && !(d.state & CMPI_nullValue)) made = d.value.ref;
  }
  if (!made && r) CMRelease(r);
  set_status(rc, o);
  return made;
}

CMPIStatus mb_modify_instance(const CMPIBroker* mb, const CMPIContext* ctx,
                              const CMPIObjectPath* op, const CMPIInstance* inst,
                              const char** props) {
  Call c;
  c.op = Op::ModifyInstance;
  c.ctx = ctx;
  c.ref = op;
  c.inst = inst;
  c.props = props;
  CMPIResult* r = nullptr;
  Outcome o = upcall(mb, c, r);
  if (r) CMRelease(r);
  return status_of(o);
}

CMPIStatus mb_delete_instance(const CMPIBroker* mb, const CMPIContext* ctx,
                              const CMPIObjectPath* op) {
  Call c;
  c.op = Op::DeleteInstance;
  c.ctx = ctx;
  c.ref = op;
  CMPIResult* r = nullptr;
  Outcome o = upcall(mb, c, r);
  if (r) CMRelease(r);
  return status_of(o);
}

CMPIEnumeration* mb_exec_query(const CMPIBroker* mb, const CMPIContext* ctx,
                               const CMPIObjectPath* op, const char* query, const char* lang,
                               CMPIStatus* rc) {
  Call c;
  c.op = Op::ExecQuery;
  c.ctx = ctx;
  c.ref = op;
  c.query = query;
  c.lang = lang;
  return enum_upcall(mb, c, rc);
}

CMPIEnumeration* mb_enum_instances(const CMPIBroker* mb, const CMPIContext* ctx,
                                   const CMPIObjectPath* op, const char** props, CMPIStatus* rc) {
  Call c;
  c.op = Op::EnumInstances;
  c.ctx = ctx;
  c.ref = op;
  c.props = props;
  return enum_upcall(mb, c, rc);
}

CMPIEnumeration* mb_associators(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                                const char*, const char*, const char*, const char*, const char**,
                                CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}

CMPIEnumeration* mb_associator_names(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                                     const char*, const char*, const char*, const char*,
                                     CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}

CMPIEnumeration* mb_references(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                               const char*, const char*, const char**, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}

CMPIEnumeration* mb_reference_names(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                                    const char*, const char*, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}

CMPIData mb_invoke(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                   const char* method, const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc) {
  Call c;
  c.op = Op::InvokeMethod;
  c.ctx = ctx;
  c.ref = op;
  c.method = method;
  c.in = in;
  c.out = out;
  CMPIArgs* own_in = nullptr;
  CMPIArgs* own_out = nullptr;
  if (!c.in) c.in = own_in = native_new_CMPIArgs(nullptr);
  if (!c.out) c.out = own_out = native_new_CMPIArgs(nullptr);
  CMPIResult* r = nullptr;
  Outcome o = upcall(mb, c, r);
  if (own_in) CMRelease(own_in);
  if (own_out) CMRelease(own_out);
  CMPIData d;
  std::memset(&d, 0, sizeof d);
  d.type = CMPI_null;
  d.state = CMPI_nullValue;
  bool keep = false;
  if (o.rc == CMPI_RC_OK && r && native_result_count(r) > 0) {
    d = native_result_at(r, 0);
    // Encapsulated return values stay with the result (freed with the arena).
    keep =
        !(d.state & CMPI_nullValue) && ((d.type & CMPI_ARRAY) || (d.type & CMPI_ENC) == CMPI_ENC);
  }
  if (r && !keep) CMRelease(r);
  set_status(rc, o);
  return d;
}

CMPIStatus mb_set_property(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*,
                           const char*, const CMPIValue*, CMPIType) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}

CMPIData mb_get_property(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*,
                         CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  CMPIData d;
  std::memset(&d, 0, sizeof d);
  d.state = CMPI_nullValue;
  return d;
}

CMPIBrokerFT kBrokerFT = {
    CMPI_MB_Class_0, CMPICurrentVersion, kBrokerName,        mb_prepare_attach,
    mb_attach,       mb_detach,          mb_deliver,         mb_enum_names,
    mb_get_instance, mb_create_instance, mb_modify_instance, mb_delete_instance,
    mb_exec_query,   mb_enum_instances,  mb_associators,     mb_associator_names,
    mb_references,   mb_reference_names, mb_invoke,          mb_set_property,
    mb_get_property,
};

// ---------------------------------------------------------------------------
// operating system services

char* xf_resolve(const char* filename) {
  if (!filename) return nullptr;
  std::string n = std::string("lib") + filename + ".so";
  return strdup(n.c_str());
}

CMPI_THREAD_TYPE xf_new_thread(CMPI_THREAD_RETURN (*start)(void*), void* parm, int detached) {
  pthread_t t;
  if (pthread_create(&t, nullptr, start, parm) != 0) return nullptr;
  if (detached) pthread_detach(t);
  return reinterpret_cast<CMPI_THREAD_TYPE>(t);
}

int xf_join(CMPI_THREAD_TYPE t, CMPI_THREAD_RETURN* ret) {
  return pthread_join(reinterpret_cast<pthread_t>(t), ret);
}

int xf_exit(CMPI_THREAD_RETURN rc) { pthread_exit(rc); }
int xf_cancel(CMPI_THREAD_TYPE t) { return pthread_cancel(reinterpret_cast<pthread_t>(t)); }

int xf_sleep(CMPIUint32 msec) {
  struct timespec ts {
    static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L
  };
  return nanosleep(&ts, nullptr);
}

std::mutex g_once_mu;
int xf_once(int* once, void (*init)(void)) {
  std::lock_guard<std::mutex> lk(g_once_mu);
  if (*once == 0) {
    *once = 1;
    init();
  }
  return 0;
}

int xf_key_create(CMPI_THREAD_KEY_TYPE* key, void (*cleanup)(void*)) {
  pthread_key_t k;
  int rc = pthread_key_create(&k, cleanup);
  *key = static_cast<CMPI_THREAD_KEY_TYPE>(k);
  return rc;
}

int xf_key_destroy(CMPI_THREAD_KEY_TYPE key) { return pthread_key_delete(key); }
void* xf_get_specific(CMPI_THREAD_KEY_TYPE key) { return pthread_getspecific(key); }
int xf_set_specific(CMPI_THREAD_KEY_TYPE key, void* v) { return pthread_setspecific(key, v); }

CMPI_MUTEX_TYPE xf_new_mutex(int) {
  auto* m = new pthread_mutex_t;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return m;
}

void xf_destroy_mutex(CMPI_MUTEX_TYPE m) {
  auto* p = static_cast<pthread_mutex_t*>(m);
  pthread_mutex_destroy(p);
  delete p;
}

void xf_lock(CMPI_MUTEX_TYPE m) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(m)); }
void xf_unlock(CMPI_MUTEX_TYPE m) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)); }

CMPI_COND_TYPE xf_new_cond(int) {
  auto* c = new pthread_cond_t;
  pthread_cond_init(c, nullptr);
  return c;
}

void xf_destroy_cond(CMPI_COND_TYPE c) {
  auto* p = static_cast<pthread_cond_t*>(c);
  pthread_cond_destroy(p);
  delete p;
}

int xf_cond_wait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m) {
  return pthread_cond_wait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m));
}

int xf_timed_wait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m, struct timespec* ts) {
  return pthread_cond_timedwait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m),
                                ts);
}

int xf_signal(CMPI_COND_TYPE c) { return pthread_cond_signal(static_cast<pthread_cond_t*>(c)); }

CMPIBrokerExtFT kExtFT = {
    CMPICurrentVersion, xf_resolve,      xf_new_thread,   xf_join,          xf_exit,
    xf_cancel,          xf_sleep,        xf_once,         xf_key_create,    xf_key_destroy,
    xf_get_specific,    xf_set_specific, xf_new_mutex,    xf_destroy_mutex, xf_lock,
    xf_unlock,          xf_new_cond,     xf_destroy_cond, xf_cond_wait,     xf_timed_wait,
    xf_signal,
};

// ---------------------------------------------------------------------------
// memory services (plain heap; no garbage-collection marks)

CMPIGcStat* mf_mark(const CMPIBroker*, CMPIStatus* rc) {
  set_status(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
CMPIStatus mf_release(const CMPIBroker*, const CMPIGcStat*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
void* mf_malloc(const CMPIBroker*, size_t n) { return std::malloc(n); }
void* mf_calloc(const CMPIBroker*, size_t n, size_t s) { return std::calloc(n, s); }
void* mf_realloc(const CMPIBroker*, void* p, size_t n) { return std::realloc(p, n); }
char* mf_strdup(const CMPIBroker*, const char* s) { return s ? strdup(s) : nullptr; }
void mf_free(const CMPIBroker*, void* p) { std::free(p); }
void mf_free_inst(const CMPIBroker*, CMPIInstance* o) {
  if (o) CMRelease(o);
}
void mf_free_path(const CMPIBroker*, CMPIObjectPath* o) {
  if (o) CMRelease(o);
}
void mf_free_args(const CMPIBroker*, CMPIArgs* o) {
  if (o) CMRelease(o);
}
void mf_free_string(const CMPIBroker*, CMPIString* o) {
  if (o) CMRelease(o);
}
void mf_free_array(const CMPIBroker*, CMPIArray* o) {
  if (o) CMRelease(o);
}
void mf_free_dt(const CMPIBroker*, CMPIDateTime* o) {
  if (o) CMRelease(o);
}
void mf_free_select(const CMPIBroker*, CMPISelectExp* o) {
  if (o) CMRelease(o);
}

CMPIBrokerMemFT kMemFT = {
    CMPICurrentVersion, mf_mark,        mf_release,    mf_malloc,    mf_calloc,
    mf_realloc,         mf_strdup,      mf_free,       mf_free_inst, mf_free_path,
    mf_free_args,       mf_free_string, mf_free_array, mf_free_dt,   mf_free_select,
};

}  // namespace

// ===========================================================================

const char* op_name(Op op) {
  switch (op) {
    case Op::EnumInstanceNames:
      return "EnumInstanceNames";
    case Op::EnumInstances:
      return "EnumInstances";
    case Op::GetInstance:
      return "GetInstance";
    case Op::CreateInstance:
      return "CreateInstance";
    case Op::ModifyInstance:
      return "ModifyInstance";
    case Op::DeleteInstance:
      return "DeleteInstance";
    case Op::ExecQuery:
      return "ExecQuery";
    case Op::InvokeMethod:
      return "InvokeMethod";
  }
  return "?";
}

Broker::Broker() {
  mb_.hdl = this;
  mb_.bft = &kBrokerFT;
  mb_.eft = ownership::guarded_encft();
  ownership::set_reporter(
      [](void* arg, const char* text) {
        auto* b = static_cast<Broker*>(arg);
        if (b->log_ != stderr) b->log("%s", text);  // stderr has it already
      },
      this);
  mb_.xft = &kExtFT;
  mb_.mft = &kMemFT;
}

Broker::~Broker() {
  ownership::clear_reporter(this);
  {
    std::lock_guard<std::mutex> lk(pool_mu_);
    pool_stop_ = true;
  }
  pool_cv_.notify_all();
  for (auto& t : pool_) t.join();
}

void Broker::log(const char* fmt, ...) {
  if (!log_) return;
  char msg[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%H:%M:%S", &tm);
  std::lock_guard<std::mutex> lk(log_mu_);
  std::fprintf(log_, "%s.%03ld cimbroker: %s\n", when, ts.tv_nsec / 1000000L, msg);
  std::fflush(log_);
}

int Broker::load_registration_text(const std::string& text, const std::string& origin) {
  std::vector<Registration> regs;
  std::vector<RegProblem> problems;
  parse_registrations(text, regs, problems);
  for (const auto& p : problems) log("%s:%d: %s", origin.c_str(), p.line, p.message.c_str());
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& r : regs) {
    auto& lib = libraries_[r.location];
    if (!lib) {
      lib = std::make_unique<Library>();
      lib->location = r.location;
    }
    auto& prov = providers_[r.provider];
    if (!prov) {
      prov = std::make_unique<Provider>();
      prov->name = r.provider;
      prov->lib = lib.get();
    } else if (prov->lib != lib.get()) {
      log("%s:%d: provider %s already lives in lib%s.so; entry [%s] skipped", origin.c_str(),
          r.line, r.provider.c_str(), prov->lib->location.c_str(), r.class_name.c_str());
      continue;
    }
    for (const auto& ns : r.namespaces) {
      Route& route = routes_[route_key(ns, r.class_name)];
      if (r.types & kInstance) route.instance = prov.get();
      if (r.types & kMethod) route.method = prov.get();
      std::string lns = lower(ns);
      if (std::find(namespaces_.begin(), namespaces_.end(), lns) == namespaces_.end())
        namespaces_.push_back(lns);
    }
    log("registered [%s] provider %s in lib%s.so", r.class_name.c_str(), r.provider.c_str(),
        r.location.c_str());
  }
  return static_cast<int>(regs.size());
}

int Broker::load_registration_dir(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    log("cannot read registration directory %s: %s", dir.c_str(), std::strerror(errno));
    return 0;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (ends_with(n, ".reg") || ends_with(n, "providerRegister")) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  int count = 0;
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    if (!is_regular(path)) continue;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      text.append(buf, static_cast<size_t>(in.gcount()));
      if (text.size() > kMaxRegFile) break;
    }
    count += load_registration_text(text, path);
  }
  return count;
}

bool Broker::knows_namespace(const std::string& ns) const {
  std::string n = ns;
  while (!n.empty() && n.front() == '/') n.erase(0, 1);
  n = lower(n);
  std::lock_guard<std::mutex> lk(mu_);
  return std::find(namespaces_.begin(), namespaces_.end(), n) != namespaces_.end();
}

bool Broker::class_xml(const std::string& ns, const std::string& cn, std::string& xml) const {
  // Class names reach file names only when they are plain CIM names.
  if (cn.empty() || cn.size() > 256 || !std::all_of(cn.begin(), cn.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      }))
    return false;
  std::string tail =
      ns.substr(ns.find_last_of('/') == std::string::npos ? 0 : ns.find_last_of('/') + 1);
  bool tail_ok = !tail.empty() && std::all_of(tail.begin(), tail.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  for (const auto& d : class_dirs_) {
    std::vector<std::string> files{d + "/" + cn + ".xml"};
    if (tail_ok) files.push_back(d + "/" + tail + "/" + cn + ".xml");
    for (const auto& f : files) {
      if (!is_regular(f)) continue;
      pugi::xml_document doc;
      if (!doc.load_file(f.c_str())) continue;
      pugi::xpath_node hit = doc.select_node("//CLASS");
      pugi::xml_node cls = hit.node();
      if (!cls || strcasecmp(cls.attribute("NAME").as_string(), cn.c_str()) != 0) continue;
      std::ostringstream out;
      cls.print(out, "", pugi::format_raw | pugi::format_no_empty_element_tags);
      xml = out.str();
      return true;
    }
  }
  std::lock_guard<std::mutex> lk(mu_);
  if (routes_.find(route_key(ns, cn)) == routes_.end()) return false;
  xml = "<CLASS NAME=\"" + cimxml::xml_escape(cn) + "\"></CLASS>";
  return true;
}

namespace {

bool true_qualifier(const pugi::xml_node& n, const char* name) {
  for (pugi::xml_node q : n.children("QUALIFIER"))
    if (strcasecmp(q.attribute("NAME").as_string(), name) == 0)
      return strcasecmp(q.child_value("VALUE"), "TRUE") == 0;
  return false;
}

}  // namespace

std::vector<std::string> Broker::class_keys(const std::string& ns, const std::string& cn) const {
  std::vector<std::string> keys;
  std::string xml;
  pugi::xml_document doc;
  if (!class_xml(ns, cn, xml) || !doc.load_string(xml.c_str())) return keys;
  for (pugi::xml_node p : doc.child("CLASS").children()) {
    std::string el = p.name();
    if ((el == "PROPERTY" || el == "PROPERTY.REFERENCE") && true_qualifier(p, "Key"))
      keys.emplace_back(p.attribute("NAME").as_string());
  }
  return keys;
}

std::map<std::string, Broker::ParamType> Broker::method_params(const std::string& ns,
                                                               const std::string& cn,
                                                               const std::string& method) const {
  std::map<std::string, ParamType> out;
  std::string xml;
  pugi::xml_document doc;
  if (!class_xml(ns, cn, xml) || !doc.load_string(xml.c_str())) return out;
  for (pugi::xml_node m : doc.child("CLASS").children("METHOD")) {
    if (strcasecmp(m.attribute("NAME").as_string(), method.c_str()) != 0) continue;
    for (pugi::xml_node p : m.children()) {
      std::string el = p.name();
      ParamType t;
      if (el == "PARAMETER" || el == "PARAMETER.ARRAY") {
        t.type = p.attribute("TYPE").as_string("string");
        t.array = el == "PARAMETER.ARRAY";
      } else if (el == "PARAMETER.REFERENCE" || el == "PARAMETER.REFARRAY") {
        t.type = "reference";
        t.array = el == "PARAMETER.REFARRAY";
      } else {
        continue;
      }
      if (!true_qualifier(p, "In") && true_qualifier(p, "Out"))
        continue;  // an output-only parameter says nothing about inputs
      out[lower(p.attribute("NAME").as_string())] = t;
    }
  }
  return out;
}

Provider* Broker::route(const Call& call, Outcome& why) {
  if (!call.ref) {
    why = Outcome{CMPI_RC_ERR_INVALID_PARAMETER, "no object path given"};
    return nullptr;
  }
  std::string ns = text_of(CMGetNameSpace(call.ref, nullptr));
  std::string cn = text_of(CMGetClassName(call.ref, nullptr));
  bool method = call.op == Op::InvokeMethod;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = routes_.find(route_key(ns, cn));
    if (it != routes_.end()) {
      Provider* p = method ? it->second.method : it->second.instance;
      if (p) return p;
    }
  }
  if (!knows_namespace(ns))
    why = Outcome{CMPI_RC_ERR_INVALID_NAMESPACE, "namespace " + ns + " is not served here"};
  else
    why = Outcome{CMPI_RC_ERR_INVALID_CLASS, std::string("no ") + (method ? "method" : "instance") +
                                                 " provider for class " + cn + " in " + ns};
  return nullptr;
}

bool Broker::load_library(Library& lib, std::string& err) {
  if (lib.handle) return true;
  std::vector<std::string> dirs{kSystemProviderDir};
  dirs.insert(dirs.end(), provider_dirs_.begin(), provider_dirs_.end());
  std::string file = "lib" + lib.location + ".so";
  for (const auto& d : dirs) {
    std::string path = d + "/" + file;
    if (!is_regular(path)) continue;
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      err = "cannot load " + path + ": " + (e ? e : "unknown error");
      return false;
    }
    lib.handle = h;
    lib.path = path;
    log("loaded %s", path.c_str());
    return true;
  }
  err = "provider library " + file + " not found";
  return false;
}

// Gets the MI for op of provider p, loading the library and calling its
// factory when needed, and counts the call as running.
bool Broker::acquire(Provider& p, Op op, const CMPIContext* ctx, void*& mi, Outcome& why) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return !p.unloading && !p.creating; });
  std::string err;
  if (!load_library(*p.lib, err)) {
    why = Outcome{CMPI_RC_ERR_FAILED, err};
    return false;
  }
  bool method = op == Op::InvokeMethod;
  void* slot = method ? static_cast<void*>(p.mmi) : static_cast<void*>(p.imi);
  if (!slot) {
    const char* kind = method ? "MethodMI" : "InstanceMI";
    std::string sym = p.name + "_Create_" + kind;
    void* fn = dlsym(p.lib->handle, sym.c_str());
    std::string gsym = std::string("_Generic_Create_") + kind;
    void* gfn = fn ? nullptr : dlsym(p.lib->handle, gsym.c_str());
    // The factory runs without the registry lock (it may call the broker);
    // other callers of this provider wait until it is done.
    p.creating = true;
    lk.unlock();
    CMPIStatus st{CMPI_RC_OK, nullptr};
    std::string msg;
    {
      ownership::CallScope scope("the " + sym + " call of provider " + p.name);
      if (fn) {
        using Factory = void* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*);
        slot = reinterpret_cast<Factory>(fn)(&mb_, scope.own(ctx), &st);
      } else if (gfn) {
        using Generic = void* (*)(const CMPIBroker*, const CMPIContext*, const char*, CMPIStatus*);
        slot = reinterpret_cast<Generic>(gfn)(&mb_, scope.own(ctx), p.name.c_str(), &st);
      }
      msg = st.msg ? text_of(st.msg) : "";
    }
    lk.lock();
    p.creating = false;
    cv_.notify_all();
    if (!slot) {
      why = Outcome{CMPI_RC_ERR_FAILED, "provider " + p.name + " gave no " + kind + " (" + sym +
                                            ")" + (msg.empty() ? "" : ": " + msg)};
      return false;
    }
    if (method)
      p.mmi = static_cast<CMPIMethodMI*>(slot);
    else
      p.imi = static_cast<CMPIInstanceMI*>(slot);
    log("created %s of provider %s", kind, p.name.c_str());
  }
  mi = slot;
  ++p.inflight;
  return true;
}

void Broker::release(Provider& p) {
  std::lock_guard<std::mutex> lk(mu_);
  --p.inflight;
  p.last_use = std::chrono::steady_clock::now();
  cv_.notify_all();
}

Outcome Broker::invoke(Provider& p, void* mi, const Call& c) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  if (c.op == Op::InvokeMethod) {
    auto* m = static_cast<CMPIMethodMI*>(mi);
    st = m->ft->invokeMethod(m, c.ctx, c.rslt, c.ref, c.method ? c.method : "", c.in, c.out);
  } else {
    auto* m = static_cast<CMPIInstanceMI*>(mi);
    switch (c.op) {
      case Op::EnumInstanceNames:
        st = m->ft->enumerateInstanceNames(m, c.ctx, c.rslt, c.ref);
        break;
      case Op::EnumInstances:
        st = m->ft->enumerateInstances(m, c.ctx, c.rslt, c.ref, c.props);
        break;
      case Op::GetInstance:
        st = m->ft->getInstance(m, c.ctx, c.rslt, c.ref, c.props);
        break;
      case Op::CreateInstance:
        st = m->ft->createInstance(m, c.ctx, c.rslt, c.ref, c.inst);
        break;
      case Op::ModifyInstance:
        st = m->ft->modifyInstance(m, c.ctx, c.rslt, c.ref, c.inst, c.props);
        break;
      case Op::DeleteInstance:
        st = m->ft->deleteInstance(m, c.ctx, c.rslt, c.ref);
        break;
      case Op::ExecQuery:
        st =
            m->ft->execQuery(m, c.ctx, c.rslt, c.ref, c.query ? c.query : "", c.lang ? c.lang : "");
        break;
      case Op::InvokeMethod:
        break;
    }
  }
  (void)p;
  Outcome o{st.rc, st.msg ? text_of(st.msg) : ""};
  return o;
}

Outcome Broker::dispatch(const Call& c) {
  Outcome why;
  Provider* p = route(c, why);
  if (!p) return why;
  void* mi = nullptr;
  if (!acquire(*p, c.op, c.ctx, mi, why)) {
    log("%s: %s", op_name(c.op), why.msg.c_str());
    return why;
  }
  std::string target = text_of(CMObjectPathToString(c.ref, nullptr));
  log("call %s %s%s%s provider=%s thread=%ld", op_name(c.op), target.c_str(),
      c.method ? " method=" : "", c.method ? c.method : "", p->name.c_str(), thread_id());
  // What the provider makes during the call and does not keep is freed
  // when it returns; results are copied into the caller's result. The call's
  // own objects are valid for the provider only until it returns.
  Outcome o;
  {
    ownership::CallScope scope(std::string("the ") + op_name(c.op) + " call of provider " +
                               p->name);
    Call own = c;
    if (c.ctx) own.ctx = scope.own(c.ctx);
    if (c.rslt) own.rslt = scope.own(c.rslt);
    if (c.ref) own.ref = scope.own(c.ref);
    if (c.inst) own.inst = scope.own(c.inst);
    if (c.in) own.in = scope.own(c.in);
    if (c.out) own.out = scope.own(c.out);
    o = invoke(*p, mi, own);
  }
  release(*p);
  log("done %s %s%s%s rc=%d%s%s", op_name(c.op), target.c_str(), c.method ? " method=" : "",
      c.method ? c.method : "", static_cast<int>(o.rc),
      o.msg.empty() ? "" : " msg=", o.msg.c_str());
  return o;
}

void Broker::pool_worker() {
  t_on_pool = true;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lk(pool_mu_);
      pool_cv_.wait(lk, [&] { return pool_stop_ || !pool_q_.empty(); });
      if (pool_q_.empty()) return;
      job = std::move(pool_q_.front());
      pool_q_.pop_front();
    }
    job();
  }
}

Outcome Broker::dispatch_on_pool(const Call& c) {
  // Nested up-calls run on the pool thread that is already serving the
  // outer one, so pool threads never wait for each other.
  if (t_on_pool) return dispatch(c);
  std::packaged_task<Outcome()> task([this, &c] { return dispatch(c); });
  std::future<Outcome> done = task.get_future();
  {
    std::lock_guard<std::mutex> lk(pool_mu_);
    if (pool_.empty())
      for (int i = 0; i < pool_size_; ++i) pool_.emplace_back([this] { pool_worker(); });
    pool_q_.emplace_back([&task] { task(); });
  }
  pool_cv_.notify_one();
  return done.get();
}

void Broker::unload_idle(std::chrono::milliseconds min_idle) {
  auto now = std::chrono::steady_clock::now();
  std::vector<Provider*> asked;
  {
    std::lock_guard<std::mutex> lk(mu_);
    for (auto& kv : providers_) {
      Provider& p = *kv.second;
      bool has_mi = (p.imi && !p.imi_never) || (p.mmi && !p.mmi_never);
      if (!has_mi || p.inflight > 0 || p.unloading || p.creating || now - p.last_use < min_idle)
        continue;
      p.unloading = true;
      asked.push_back(&p);
    }
  }
  for (Provider* p : asked) {
    auto scope = std::make_unique<ownership::CallScope>("the cleanup call of provider " + p->name);
    const CMPIContext* ctx = scope->own(native_new_CMPIContext(nullptr));
    auto answer = [&](CMPIStatus st, const char* kind, bool& never) {
      log("cleanup %s of %s: rc=%d", kind, p->name.c_str(), static_cast<int>(st.rc));
      if (st.rc == CMPI_RC_NEVER_UNLOAD) never = true;
      return st.rc == CMPI_RC_OK;
    };
    bool drop_i = false, drop_m = false;
    if (p->imi && !p->imi_never)
      drop_i = answer(p->imi->ft->cleanup(p->imi, ctx, 0), "InstanceMI", p->imi_never);
    if (p->mmi && !p->mmi_never)
      drop_m = answer(p->mmi->ft->cleanup(p->mmi, ctx, 0), "MethodMI", p->mmi_never);
    scope.reset();
    std::lock_guard<std::mutex> lk(mu_);
    if (drop_i) p->imi = nullptr;
    if (drop_m) p->mmi = nullptr;
    p->unloading = false;
  }
  std::lock_guard<std::mutex> lk(mu_);
  cv_.notify_all();
  for (auto& kv : libraries_) {
    Library& lib = *kv.second;
    if (!lib.handle) continue;
    bool used = std::any_of(providers_.begin(), providers_.end(), [&](const auto& pv) {
      const Provider& p = *pv.second;
      return p.lib == &lib && (p.imi || p.mmi || p.inflight > 0 || p.unloading || p.creating);
    });
    if (used) continue;
    dlclose(lib.handle);
    lib.handle = nullptr;
    log("unloaded %s", lib.path.c_str());
  }
}

void Broker::shutdown() {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait_for(lk, std::chrono::seconds(5), [&] {
    return std::all_of(providers_.begin(), providers_.end(),
                       [](const auto& pv) { return pv.second->inflight == 0; });
  });
  std::vector<Provider*> all;
  for (auto& kv : providers_) all.push_back(kv.second.get());
  lk.unlock();
  for (Provider* p : all) {
    ownership::CallScope scope("the cleanup call of provider " + p->name);
    const CMPIContext* ctx = scope.own(native_new_CMPIContext(nullptr));
    if (p->imi) {
      CMPIStatus st = p->imi->ft->cleanup(p->imi, ctx, 1);
      log("cleanup InstanceMI of %s (terminating): rc=%d", p->name.c_str(),
          static_cast<int>(st.rc));
    }
    if (p->mmi) {
      CMPIStatus st = p->mmi->ft->cleanup(p->mmi, ctx, 1);
      log("cleanup MethodMI of %s (terminating): rc=%d", p->name.c_str(), static_cast<int>(st.rc));
    }
  }
}

}  // namespace cimbroker
