// Native encapsulated objects: strings, arrays, object paths, instances,
// argument lists, enumerations, contexts, results and date/time values.
//
// Every object is a public record {hdl, ft} inside a C++ record that holds
// its state. Strings keep their text in hdl (CMGetCharPtr reads it there);
// every other kind keeps a pointer to its C++ record in hdl.

#include "cmpi_native.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native_internal.h"

namespace cmpi_native {

// ---------------------------------------------------------------------------
// status helpers

CMPIStatus ok_status() { return CMPIStatus{CMPI_RC_OK, nullptr}; }
CMPIStatus err_status(CMPIrc rc) { return CMPIStatus{rc, nullptr}; }

void set_rc(CMPIStatus* st, CMPIrc rc) {
  if (st) {
    st->rc = rc;
    st->msg = nullptr;
  }
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

CMPIData null_data(CMPIType type, CMPIValueState extra) {
  CMPIData d;
  std::memset(&d, 0, sizeof d);
  d.type = type;
  d.state = static_cast<CMPIValueState>(CMPI_nullValue | extra);
  return d;
}

// ---------------------------------------------------------------------------
// arenas

struct Arena {
  std::mutex mu;
  std::unordered_map<void*, Destroy> objs;
};

namespace {
thread_local Arena* t_arena = nullptr;
std::atomic<Arena*> g_fallback{nullptr};

Arena* current_arena() {
  if (t_arena) return t_arena;
  return g_fallback.load(std::memory_order_acquire);
}

void free_arena_objects(Arena* a) {
  std::unordered_map<void*, Destroy> objs;
  {
    std::lock_guard<std::mutex> lk(a->mu);
    objs.swap(a->objs);
  }
  for (auto& kv : objs) kv.second(kv.first);
}
}  // namespace

Arena* t_arena_swap(Arena* next) {
  Arena* prev = t_arena;
  t_arena = next;
  return prev;
}

void set_fallback_arena(bool enabled) {
  if (enabled) {
    if (!g_fallback.load()) g_fallback.store(new Arena);
  } else {
    Arena* a = g_fallback.exchange(nullptr);
    if (a) {
      free_arena_objects(a);
      delete a;
    }
  }
}

void free_fallback_arena() {
  Arena* a = g_fallback.load();
  if (a) free_arena_objects(a);
}

void enroll(Life& life, void* pub, Destroy destroy) {
  Arena* a = current_arena();
  if (!a) return;
  std::lock_guard<std::mutex> lk(a->mu);
  a->objs[pub] = destroy;
  life.arena = a;
}

void leave(Life& life, void* pub) {
  if (!life.arena) return;
  std::lock_guard<std::mutex> lk(life.arena->mu);
  life.arena->objs.erase(pub);
  life.arena = nullptr;
}

// ---------------------------------------------------------------------------
// forward declarations of the tables

extern CMPIStringFT kStringFT;
extern CMPIArrayFT kArrayFT;
extern CMPIObjectPathFT kObjectPathFT;
extern CMPIInstanceFT kInstanceFT;
extern CMPIArgsFT kArgsFT;
extern CMPIEnumerationFT kEnumerationFT;
extern CMPIContextFT kContextFT;
extern CMPIResultFT kResultFT;
extern CMPIDateTimeFT kDateTimeFT;

// ---------------------------------------------------------------------------
// per-kind records

struct NString {
  CMPIString pub;
  Life life;
};

struct NArray {
  CMPIArray pub;
  Life life;
  CMPIType elem;
  std::vector<CMPIData> items;
};

struct NObjectPath {
  CMPIObjectPath pub;
  Life life;
  std::string ns, cn, host;
  std::vector<std::pair<std::string, CMPIData>> keys;
  std::vector<CMPIData> handed;
};

struct NInstance {
  CMPIInstance pub;
  Life life;
  CMPIObjectPath* op = nullptr;  // contained
  std::vector<std::pair<std::string, CMPIData>> props;
  std::optional<std::vector<std::string>> filter;
  std::vector<CMPIData> handed;
};

struct NArgs {
  CMPIArgs pub;
  Life life;
  std::vector<std::pair<std::string, CMPIData>> args;
  std::vector<CMPIData> handed;
};

struct NEnumeration {
  CMPIEnumeration pub;
  Life life;
  CMPIArray* array = nullptr;  // contained
  CMPICount cursor = 0;
};

struct NContext {
  CMPIContext pub;
  Life life;
  std::vector<std::pair<std::string, CMPIData>> entries;
  std::vector<CMPIData> handed;
};

struct NResult {
  CMPIResult pub;
  Life life;
  std::vector<CMPIData> items;
  bool done = false;
};

struct NDateTime {
  CMPIDateTime pub;
  Life life;
  CMPIUint64 micros = 0;
  bool interval = false;
  std::vector<CMPIData> handed;
};

bool ours(const CMPIString* p) { return p && p->ft == &kStringFT; }
bool ours(const CMPIArray* p) { return p && p->ft == &kArrayFT; }
bool ours(const CMPIObjectPath* p) { return p && p->ft == &kObjectPathFT; }
bool ours(const CMPIInstance* p) { return p && p->ft == &kInstanceFT; }
bool ours(const CMPIArgs* p) { return p && p->ft == &kArgsFT; }
bool ours(const CMPIEnumeration* p) { return p && p->ft == &kEnumerationFT; }
bool ours(const CMPIContext* p) { return p && p->ft == &kContextFT; }
bool ours(const CMPIResult* p) { return p && p->ft == &kResultFT; }
bool ours(const CMPIDateTime* p) { return p && p->ft == &kDateTimeFT; }

NString* impl(const CMPIString* p) {
  return reinterpret_cast<NString*>(const_cast<CMPIString*>(p));
}
NArray* impl(const CMPIArray* p) { return static_cast<NArray*>(p->hdl); }
NObjectPath* impl(const CMPIObjectPath* p) { return static_cast<NObjectPath*>(p->hdl); }
NInstance* impl(const CMPIInstance* p) { return static_cast<NInstance*>(p->hdl); }
NArgs* impl(const CMPIArgs* p) { return static_cast<NArgs*>(p->hdl); }
NEnumeration* impl(const CMPIEnumeration* p) { return static_cast<NEnumeration*>(p->hdl); }
NContext* impl(const CMPIContext* p) { return static_cast<NContext*>(p->hdl); }
NResult* impl(const CMPIResult* p) { return static_cast<NResult*>(p->hdl); }
NDateTime* impl(const CMPIDateTime* p) { return static_cast<NDateTime*>(p->hdl); }

// ---------------------------------------------------------------------------
// values

void free_data(CMPIData& d);

namespace {

template <class Pub>
void drop(Pub* p);

void destroy(NString* n) {
  std::free(n->pub.hdl);
  delete n;
}

void free_all(std::vector<CMPIData>& v) {
  for (auto& d : v) free_data(d);
  v.clear();
}

template <class T>
void free_named(std::vector<std::pair<std::string, T>>& v) {
  for (auto& kv : v) free_data(kv.second);
  v.clear();
}

void destroy(NArray* n) {
  free_all(n->items);
  delete n;
}
void destroy(NObjectPath* n) {
  free_named(n->keys);
  free_all(n->handed);
  delete n;
}
void destroy(NInstance* n) {
  if (n->op) drop(n->op);
  free_named(n->props);
  free_all(n->handed);
  delete n;
}
void destroy(NArgs* n) {
  free_named(n->args);
  free_all(n->handed);
  delete n;
}
void destroy(NEnumeration* n) {
  if (n->array) drop(n->array);
  delete n;
}
void destroy(NContext* n) {
  free_named(n->entries);
  free_all(n->handed);
  delete n;
}
void destroy(NResult* n) {
  free_all(n->items);
  delete n;
}
void destroy(NDateTime* n) {
  free_all(n->handed);
  delete n;
}

// Frees an object that is held inside another one.
template <class Pub>
void drop(Pub* p) {
  if (!p) return;
  if (ours(p))
    destroy(impl(p));
  else
    p->ft->release(p);
}

// A copy of p to be held inside another object.
template <class Pub>
Pub* contain(const Pub* p) {
  if (!p) return nullptr;
  Pub* c = p->ft->clone(p, nullptr);
  if (c && ours(c)) impl(c)->life.contained = true;
  return c;
}

template <class Pub>
void destroy_pub(void* p) {
  destroy(impl(static_cast<Pub*>(p)));
}

template <class N>
CMPIStatus release_common(N* n) {
  if (n->life.contained) return ok_status();
  leave(n->life, &n->pub);
  destroy(n);
  return ok_status();
}

}  // namespace

NString* make_string(const char* text) {
  auto* n = new (std::nothrow) NString;
  if (!n) return nullptr;
  n->pub.hdl = nullptr;
  n->pub.ft = &kStringFT;
  n->life = Life{};
  if (text) {
    n->pub.hdl = strdup(text);
    if (!n->pub.hdl) {
      delete n;
      return nullptr;
    }
  }
  return n;
}

// A string held inside (and handed out by) another object.
CMPIString* contained_string(const char* text) {
  NString* n = make_string(text);
  if (!n) return nullptr;
  n->life.contained = true;
  return &n->pub;
}

// Getters only read an object, so several threads may call them on one
// object at once; what they hand out is kept under this lock.
std::mutex g_handed_mu;

// A string handed out by a getter. Asking again for the same text gives
// the string handed out last time, so repeated getters do not pile up.
CMPIString* hand_out(std::vector<CMPIData>& handed, const char* text) {
  std::lock_guard<std::mutex> lk(g_handed_mu);
  size_t seen = 0;
  for (auto it = handed.rbegin(); it != handed.rend() && seen < 8; ++it, ++seen) {
    if (it->type != CMPI_string) continue;
    const char* old = static_cast<const char*>(it->value.string->hdl);
    if (old && text && std::strcmp(old, text) == 0) return it->value.string;
  }
  CMPIString* s = contained_string(text);
  if (!s) return nullptr;
  CMPIData d;
  std::memset(&d, 0, sizeof d);
  d.type = CMPI_string;
  d.value.string = s;
  try {
    handed.push_back(d);
  } catch (...) {
    free_data(d);
    return nullptr;
  }
  return s;
}

void keep_handed(std::vector<CMPIData>& handed, const CMPIData& d) {
  std::lock_guard<std::mutex> lk(g_handed_mu);
  handed.push_back(d);
}

void free_data(CMPIData& d) {
  if (d.state & CMPI_nullValue) {
    std::memset(&d.value, 0, sizeof d.value);
    return;
  }
  if (d.type & CMPI_ARRAY) {
    drop(d.value.array);
  } else {
    switch (d.type) {
      case CMPI_string:
        drop(d.value.string);
        break;
      case CMPI_instance:
        drop(d.value.inst);
        break;
      case CMPI_ref:
        drop(d.value.ref);
        break;
      case CMPI_args:
        drop(d.value.args);
        break;
      case CMPI_enumeration:
        drop(d.value.Enum);
        break;
      case CMPI_dateTime:
        drop(d.value.dateTime);
        break;
      default:
        break;
    }
  }
  std::memset(&d.value, 0, sizeof d.value);
}

CMPIType normal_type(CMPIType t) {
  if (t == CMPI_chars) return CMPI_string;
  if (t == CMPI_charsA) return CMPI_stringA;
  return t;
}

// Copies a caller's value into d for keeping. For CMPI_chars the value
// pointer is the text itself; for every other type it points to a value of
// that type, of which only that type's size is read.
CMPIrc store_value(const CMPIValue* v, CMPIType t, CMPIData& d) {
  std::memset(&d, 0, sizeof d);
  d.type = normal_type(t);
  d.state = CMPI_goodValue;
  if (t == CMPI_null || !v) {
    d.state = CMPI_nullValue;
    return CMPI_RC_OK;
  }
  bool fail = false;
  if (t & CMPI_ARRAY) {
    if (!v->array) {
      d.state = CMPI_nullValue;
      return CMPI_RC_OK;
    }
    d.value.array = contain(v->array);
    fail = !d.value.array;
  } else {
    switch (t) {
      case CMPI_chars:
        d.value.string = contained_string(reinterpret_cast<const char*>(v));
        fail = !d.value.string;
        break;
      case CMPI_string:
        if (!v->string) {
          d.state = CMPI_nullValue;
          return CMPI_RC_OK;
        }
        d.value.string = contain(v->string);
        fail = !d.value.string;
        break;
#define CMPI_NATIVE_OBJ(code, field)   \
  case code:                           \
    if (!v->field) {                   \
      d.state = CMPI_nullValue;        \
      return CMPI_RC_OK;               \
    }                                  \
    d.value.field = contain(v->field); \
    fail = !d.value.field;             \
    break;
        CMPI_NATIVE_OBJ(CMPI_instance, inst)
        CMPI_NATIVE_OBJ(CMPI_ref, ref)
        CMPI_NATIVE_OBJ(CMPI_args, args)
        CMPI_NATIVE_OBJ(CMPI_enumeration, Enum)
        CMPI_NATIVE_OBJ(CMPI_dateTime, dateTime)
#undef CMPI_NATIVE_OBJ
      case CMPI_boolean:
      case CMPI_uint8:
      case CMPI_sint8:
        std::memcpy(&d.value, v, 1);
        break;
      case CMPI_char16:
      case CMPI_uint16:
      case CMPI_sint16:
        std::memcpy(&d.value, v, 2);
        break;
      case CMPI_uint32:
      case CMPI_sint32:
      case CMPI_real32:
        std::memcpy(&d.value, v, 4);
        break;
      case CMPI_uint64:
      case CMPI_sint64:
      case CMPI_real64:
        std::memcpy(&d.value, v, 8);
        break;
      case CMPI_charsptr:
        std::memcpy(&d.value, v, sizeof(CMPIValuePtr));
        break;
      case CMPI_ptr:
      case CMPI_filter:
      case CMPI_class:
        std::memcpy(&d.value, v, sizeof(void*));
        break;
      default:
        return CMPI_RC_ERR_INVALID_DATA_TYPE;
    }
  }
  if (fail) {
    d = null_data(d.type, 0);
    return CMPI_RC_ERR_FAILED;
  }
  return CMPI_RC_OK;
}

// A deep copy of stored data (both already normalised).
CMPIData copy_data(const CMPIData& src) {
  CMPIData d = src;
  if (src.state & CMPI_nullValue) return d;
  if (src.type & CMPI_ARRAY) {
    d.value.array = contain(src.value.array);
    return d;
  }
  switch (src.type) {
    case CMPI_string:
      d.value.string = contain(src.value.string);
      break;
    case CMPI_instance:
      d.value.inst = contain(src.value.inst);
      break;
    case CMPI_ref:
      d.value.ref = contain(src.value.ref);
      break;
    case CMPI_args:
      d.value.args = contain(src.value.args);
      break;
    case CMPI_enumeration:
      d.value.Enum = contain(src.value.Enum);
      break;
    case CMPI_dateTime:
      d.value.dateTime = contain(src.value.dateTime);
      break;
    default:
      break;
  }
  return d;
}

namespace {

template <class T>
std::vector<std::pair<std::string, T>> copy_named(const std::vector<std::pair<std::string, T>>& v) {
  std::vector<std::pair<std::string, T>> out;
  out.reserve(v.size());
  for (auto& kv : v) out.emplace_back(kv.first, copy_data(kv.second));
  return out;
}

std::vector<CMPIData> copy_list(const std::vector<CMPIData>& v) {
  std::vector<CMPIData> out;
  out.reserve(v.size());
  for (auto& d : v) out.push_back(copy_data(d));
  return out;
}

using Named = std::vector<std::pair<std::string, CMPIData>>;

Named::iterator find_named(Named& v, const char* name) {
  return std::find_if(v.begin(), v.end(),
                      [&](const auto& kv) { return same_name(kv.first, name); });
}

// Adds or replaces name in v.
CMPIStatus put_named(Named& v, const char* name, const CMPIValue* value, CMPIType type,
                     CMPIValueState extra = 0) {
  if (!name) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  CMPIData d;
  CMPIrc rc = store_value(value, type, d);
  if (rc != CMPI_RC_OK) return err_status(rc);
  d.state = static_cast<CMPIValueState>(d.state | extra);
  auto it = find_named(v, name);
  if (it != v.end()) {
    free_data(it->second);
    it->second = d;
  } else {
    try {
      v.emplace_back(name, d);
    } catch (...) {
      free_data(d);
      return err_status(CMPI_RC_ERR_FAILED);
    }
  }
  return ok_status();
}

CMPIData get_named(Named& v, const char* name, CMPIStatus* rc, CMPIrc missing) {
  auto it = name ? find_named(v, name) : v.end();
  if (it == v.end()) {
    set_rc(rc, missing);
    return null_data(CMPI_null, CMPI_notFound);
  }
  set_rc(rc, CMPI_RC_OK);
  return it->second;
}

CMPIData get_named_at(Named& v, std::vector<CMPIData>& handed, CMPICount i, CMPIString** name,
                      CMPIStatus* rc) {
  if (name) *name = nullptr;
  if (i >= v.size()) {
    set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return null_data(CMPI_null, CMPI_notFound);
  }
  if (name) *name = hand_out(handed, v[i].first.c_str());
  set_rc(rc, CMPI_RC_OK);
  return v[i].second;
}

// ===========================================================================
// String

CMPIStatus str_release(CMPIString* s) { return release_common(impl(s)); }

CMPIString* str_clone(const CMPIString* s, CMPIStatus* rc) {
  NString* n = make_string(static_cast<const char*>(s->hdl));
  set_rc(rc, n ? CMPI_RC_OK : CMPI_RC_ERR_FAILED);
  return n ? &n->pub : nullptr;
}

char* str_chars(const CMPIString* s, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return static_cast<char*>(s->hdl);
}

// ===========================================================================
// Array

NArray* make_array(CMPICount size, CMPIType type) {
  auto* n = new (std::nothrow) NArray;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kArrayFT;
  n->elem = normal_type(static_cast<CMPIType>(type & ~CMPI_ARRAY));
  try {
    n->items.assign(size, null_data(n->elem, 0));
  } catch (...) {
    delete n;
    return nullptr;
  }
  return n;
}

CMPIStatus arr_release(CMPIArray* a) { return release_common(impl(a)); }

CMPIArray* arr_clone(const CMPIArray* a, CMPIStatus* rc) {
  NArray* src = impl(a);
  auto* n = new (std::nothrow) NArray;
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->pub.hdl = n;
  n->pub.ft = &kArrayFT;
  n->elem = src->elem;
  n->items = copy_list(src->items);
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPICount arr_size(const CMPIArray* a, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(impl(a)->items.size());
}

CMPIType arr_type(const CMPIArray* a, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return impl(a)->elem;
}

CMPIData arr_get(const CMPIArray* a, CMPICount i, CMPIStatus* rc) {
  NArray* n = impl(a);
  if (i >= n->items.size()) {
    set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return null_data(n->elem, CMPI_notFound);
  }
  set_rc(rc, CMPI_RC_OK);
  return n->items[i];
}

CMPIStatus arr_set(CMPIArray* a, CMPICount i, const CMPIValue* v, CMPIType t) {
  NArray* n = impl(a);
  if (i >= n->items.size()) return err_status(CMPI_RC_ERR_NO_SUCH_PROPERTY);
  if (t != CMPI_null && normal_type(t) != n->elem) return err_status(CMPI_RC_ERR_TYPE_MISMATCH);
  CMPIData d;
  CMPIrc rc = store_value(v, t == CMPI_null ? CMPI_null : t, d);
  if (rc != CMPI_RC_OK) return err_status(rc);
  d.type = n->elem;
  free_data(n->items[i]);
  n->items[i] = d;
  return ok_status();
}

// ===========================================================================
// ObjectPath

NObjectPath* make_path(const char* ns, const char* cn) {
  auto* n = new (std::nothrow) NObjectPath;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kObjectPathFT;
  n->ns = ns ? ns : "";
  n->cn = cn ? cn : "";
  return n;
}

CMPIStatus op_release(CMPIObjectPath* p) { return release_common(impl(p)); }

CMPIObjectPath* op_clone(const CMPIObjectPath* p, CMPIStatus* rc) {
  NObjectPath* src = impl(p);
  NObjectPath* n = make_path(src->ns.c_str(), src->cn.c_str());
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->host = src->host;
  n->keys = copy_named(src->keys);
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPIStatus op_set_ns(CMPIObjectPath* p, const char* ns) {
  impl(p)->ns = ns ? ns : "";
  return ok_status();
}

CMPIString* op_get_ns(const CMPIObjectPath* p, CMPIStatus* rc) {
  NObjectPath* n = impl(p);
  set_rc(rc, CMPI_RC_OK);
  return hand_out(n->handed, n->ns.c_str());
}

CMPIStatus op_set_host(CMPIObjectPath* p, const char* hn) {
  impl(p)->host = hn ? hn : "";
  return ok_status();
}

CMPIString* op_get_host(const CMPIObjectPath* p, CMPIStatus* rc) {
  NObjectPath* n = impl(p);
  set_rc(rc, CMPI_RC_OK);
  return hand_out(n->handed, n->host.c_str());
}

CMPIStatus op_set_cn(CMPIObjectPath* p, const char* cn) {
  impl(p)->cn = cn ? cn : "";
  return ok_status();
}

CMPIString* op_get_cn(const CMPIObjectPath* p, CMPIStatus* rc) {
  NObjectPath* n = impl(p);
  set_rc(rc, CMPI_RC_OK);
  return hand_out(n->handed, n->cn.c_str());
}

CMPIStatus op_add_key(CMPIObjectPath* p, const char* name, const CMPIValue* v, const CMPIType t) {
  return put_named(impl(p)->keys, name, v, t, CMPI_keyValue);
}

CMPIData op_get_key(const CMPIObjectPath* p, const char* name, CMPIStatus* rc) {
  return get_named(impl(p)->keys, name, rc, CMPI_RC_ERR_NOT_FOUND);
}

CMPIData op_get_key_at(const CMPIObjectPath* p, CMPICount i, CMPIString** name, CMPIStatus* rc) {
  NObjectPath* n = impl(p);
  return get_named_at(n->keys, n->handed, i, name, rc);
}

CMPICount op_key_count(const CMPIObjectPath* p, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(impl(p)->keys.size());
}

std::string text_of(const CMPIString* s) {
  if (!s) return std::string();
  const char* c = s->ft->getCharPtr(s, nullptr);
  return c ? c : "";
}

CMPIStatus op_ns_from(CMPIObjectPath* p, const CMPIObjectPath* src) {
  if (!src) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  impl(p)->ns = text_of(src->ft->getNameSpace(src, nullptr));
  return ok_status();
}

CMPIStatus op_host_ns_from(CMPIObjectPath* p, const CMPIObjectPath* src) {
  if (!src) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  impl(p)->ns = text_of(src->ft->getNameSpace(src, nullptr));
  impl(p)->host = text_of(src->ft->getHostname(src, nullptr));
  return ok_status();
}

CMPIData op_class_q(const CMPIObjectPath*, const char*, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return null_data(CMPI_null, 0);
}

CMPIData op_prop_q(const CMPIObjectPath*, const char*, const char*, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return null_data(CMPI_null, 0);
}

CMPIData op_param_q(const CMPIObjectPath*, const char*, const char*, const char*, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return null_data(CMPI_null, 0);
}

std::string path_text(const NObjectPath* n) {
  std::string s;
  if (!n->host.empty()) s += "//" + n->host + "/";
  if (!n->ns.empty()) s += n->ns + ":";
  s += n->cn;
  for (size_t i = 0; i < n->keys.size(); ++i) {
    s += i == 0 ? "." : ",";
    s += n->keys[i].first;
    s += "=";
    s += value_text(n->keys[i].second, true);
  }
  return s;
}

CMPIString* op_to_string(const CMPIObjectPath* p, CMPIStatus* rc) {
  NObjectPath* n = impl(p);
  std::string s = path_text(n);
  set_rc(rc, CMPI_RC_OK);
  return hand_out(n->handed, s.c_str());
}

// ===========================================================================
// Instance

NInstance* make_instance(const CMPIObjectPath* op) {
  auto* n = new (std::nothrow) NInstance;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kInstanceFT;
  n->op = contain(op);
  if (!n->op) {
    delete n;
    return nullptr;
  }
  return n;
}

CMPIStatus inst_release(CMPIInstance* i) { return release_common(impl(i)); }

CMPIInstance* inst_clone(const CMPIInstance* i, CMPIStatus* rc) {
  NInstance* src = impl(i);
  NInstance* n = make_instance(src->op);
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->props = copy_named(src->props);
  n->filter = src->filter;
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPIData inst_get(const CMPIInstance* i, const char* name, CMPIStatus* rc) {
  return get_named(impl(i)->props, name, rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
}

CMPIData inst_get_at(const CMPIInstance* i, CMPICount idx, CMPIString** name, CMPIStatus* rc) {
  NInstance* n = impl(i);
  return get_named_at(n->props, n->handed, idx, name, rc);
}

CMPICount inst_count(const CMPIInstance* i, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(impl(i)->props.size());
}

CMPIStatus inst_set(const CMPIInstance* i, const char* name, const CMPIValue* v, CMPIType t) {
  NInstance* n = impl(i);
  if (!name) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  if (n->filter) {
    const auto& f = *n->filter;
    bool keep =
        std::any_of(f.begin(), f.end(), [&](const std::string& s) { return same_name(s, name); });
    if (!keep) return ok_status();  // filtered out: ignored as the interface defines
  }
  return put_named(n->props, name, v, t);
}

// The instance's path: its own path with key values refreshed from the
// properties of the same names.
CMPIObjectPath* inst_get_path(const CMPIInstance* i, CMPIStatus* rc) {
  NInstance* n = impl(i);
  CMPIObjectPath* p = contain(n->op);
  if (!p) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  if (ours(p)) {
    for (auto& k : impl(p)->keys) {
      auto it = find_named(n->props, k.first.c_str());
      if (it != n->props.end()) {
        free_data(k.second);
        k.second = copy_data(it->second);
        k.second.state = static_cast<CMPIValueState>(k.second.state | CMPI_keyValue);
      }
    }
  }
  CMPIData d;
  std::memset(&d, 0, sizeof d);
  d.type = CMPI_ref;
  d.value.ref = p;
  keep_handed(n->handed, d);
  set_rc(rc, CMPI_RC_OK);
  return p;
}

CMPIStatus inst_set_filter(CMPIInstance* i, const char** props, const char** keys) {
  NInstance* n = impl(i);
  if (!props) {
    n->filter.reset();
    return ok_status();
  }
  std::vector<std::string> f;
  for (const char** p = props; *p; ++p) f.emplace_back(*p);
  for (const char** k = keys; k && *k; ++k) f.emplace_back(*k);
  // Drop what is already set but not wanted.
  Named kept;
  for (auto& kv : n->props) {
    bool keep = std::any_of(f.begin(), f.end(),
                            [&](const std::string& s) { return same_name(s, kv.first); });
    if (keep)
      kept.push_back(std::move(kv));
    else
      free_data(kv.second);
  }
  n->props.swap(kept);
  n->filter = std::move(f);
  return ok_status();
}

CMPIStatus inst_set_path(CMPIInstance* i, const CMPIObjectPath* op) {
  NInstance* n = impl(i);
  if (!op) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  CMPIObjectPath* c = contain(op);
  if (!c) return err_status(CMPI_RC_ERR_FAILED);
  drop(n->op);
  n->op = c;
  return ok_status();
}

CMPIStatus inst_set_origin(const CMPIInstance* i, const char* name, const CMPIValue* v,
                           const CMPIType t, const char*) {
  return inst_set(i, name, v, t);
}

// ===========================================================================
// Args

NArgs* make_args() {
  auto* n = new (std::nothrow) NArgs;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kArgsFT;
  return n;
}

CMPIStatus args_release(CMPIArgs* a) { return release_common(impl(a)); }

CMPIArgs* args_clone(const CMPIArgs* a, CMPIStatus* rc) {
  NArgs* n = make_args();
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->args = copy_named(impl(a)->args);
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPIStatus args_add(const CMPIArgs* a, const char* name, const CMPIValue* v, const CMPIType t) {
  return put_named(impl(a)->args, name, v, t);
}

CMPIData args_get(const CMPIArgs* a, const char* name, CMPIStatus* rc) {
  return get_named(impl(a)->args, name, rc, CMPI_RC_ERR_NOT_FOUND);
}

CMPIData args_get_at(const CMPIArgs* a, CMPICount i, CMPIString** name, CMPIStatus* rc) {
  NArgs* n = impl(a);
  return get_named_at(n->args, n->handed, i, name, rc);
}

CMPICount args_count(const CMPIArgs* a, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(impl(a)->args.size());
}

// ===========================================================================
// Enumeration

NEnumeration* make_enum(CMPIArray* contained_array) {
  auto* n = new (std::nothrow) NEnumeration;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kEnumerationFT;
  n->array = contained_array;
  return n;
}

CMPIStatus enum_release(CMPIEnumeration* e) { return release_common(impl(e)); }

CMPIEnumeration* enum_clone(const CMPIEnumeration* e, CMPIStatus* rc) {
  NEnumeration* src = impl(e);
  CMPIArray* a = contain(src->array);
  NEnumeration* n = a ? make_enum(a) : nullptr;
  if (!n) {
    drop(a);
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->cursor = src->cursor;
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPIData enum_next(const CMPIEnumeration* e, CMPIStatus* rc) {
  NEnumeration* n = impl(e);
  CMPICount size = n->array->ft->getSize(n->array, nullptr);
  if (n->cursor >= size) {
    set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return null_data(CMPI_null, CMPI_notFound);
  }
  return n->array->ft->getElementAt(n->array, n->cursor++, rc);
}

CMPIBoolean enum_has_next(const CMPIEnumeration* e, CMPIStatus* rc) {
  NEnumeration* n = impl(e);
  set_rc(rc, CMPI_RC_OK);
  return n->cursor < n->array->ft->getSize(n->array, nullptr) ? 1 : 0;
}

CMPIArray* enum_to_array(const CMPIEnumeration* e, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return impl(e)->array;
}

// ===========================================================================
// Context

NContext* make_context() {
  auto* n = new (std::nothrow) NContext;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kContextFT;
  return n;
}

CMPIStatus ctx_release(CMPIContext* c) { return release_common(impl(c)); }

CMPIContext* ctx_clone(const CMPIContext* c, CMPIStatus* rc) {
  NContext* n = make_context();
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->entries = copy_named(impl(c)->entries);
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPIData ctx_get(const CMPIContext* c, const char* name, CMPIStatus* rc) {
  return get_named(impl(c)->entries, name, rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
}

CMPIData ctx_get_at(const CMPIContext* c, CMPICount i, CMPIString** name, CMPIStatus* rc) {
  NContext* n = impl(c);
  return get_named_at(n->entries, n->handed, i, name, rc);
}

CMPICount ctx_count(const CMPIContext* c, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(impl(c)->entries.size());
}

CMPIStatus ctx_add(const CMPIContext* c, const char* name, const CMPIValue* v, const CMPIType t) {
  return put_named(impl(c)->entries, name, v, t);
}

// ===========================================================================
// Result

NResult* make_result() {
  auto* n = new (std::nothrow) NResult;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kResultFT;
  return n;
}

CMPIStatus res_release(CMPIResult* r) { return release_common(impl(r)); }

CMPIResult* res_clone(const CMPIResult* r, CMPIStatus* rc) {
  NResult* n = make_result();
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  n->items = copy_list(impl(r)->items);
  n->done = impl(r)->done;
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

CMPIStatus res_push(const CMPIResult* r, const CMPIValue* v, CMPIType t) {
  CMPIData d;
  CMPIrc rc = store_value(v, t, d);
  if (rc != CMPI_RC_OK) return err_status(rc);
  try {
    impl(r)->items.push_back(d);
  } catch (...) {
    free_data(d);
    return err_status(CMPI_RC_ERR_FAILED);
  }
  return ok_status();
}

CMPIStatus res_data(const CMPIResult* r, const CMPIValue* v, const CMPIType t) {
  return res_push(r, v, t);
}

CMPIStatus res_inst(const CMPIResult* r, const CMPIInstance* i) {
  if (!i) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  CMPIValue v;
  v.inst = const_cast<CMPIInstance*>(i);
  return res_push(r, &v, CMPI_instance);
}

CMPIStatus res_ref(const CMPIResult* r, const CMPIObjectPath* p) {
  if (!p) return err_status(CMPI_RC_ERR_INVALID_PARAMETER);
  CMPIValue v;
  v.ref = const_cast<CMPIObjectPath*>(p);
  return res_push(r, &v, CMPI_ref);
}

CMPIStatus res_done(const CMPIResult* r) {
  impl(r)->done = true;
  return ok_status();
}

CMPIStatus res_error(const CMPIResult*, const CMPIError*) {
  return err_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

// ===========================================================================
// DateTime

NDateTime* make_datetime(CMPIUint64 micros, bool interval) {
  auto* n = new (std::nothrow) NDateTime;
  if (!n) return nullptr;
  n->pub.hdl = n;
  n->pub.ft = &kDateTimeFT;
  n->micros = micros;
  n->interval = interval;
  return n;
}

CMPIStatus dt_release(CMPIDateTime* d) { return release_common(impl(d)); }

CMPIDateTime* dt_clone(const CMPIDateTime* d, CMPIStatus* rc) {
  NDateTime* n = make_datetime(impl(d)->micros, impl(d)->interval);
  set_rc(rc, n ? CMPI_RC_OK : CMPI_RC_ERR_FAILED);
  return n ? &n->pub : nullptr;
}

CMPIUint64 dt_binary(const CMPIDateTime* d, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return impl(d)->micros;
}

CMPIString* dt_string(const CMPIDateTime* d, CMPIStatus* rc) {
  NDateTime* n = impl(d);
  std::string s = datetime_text(n->micros, n->interval);
  set_rc(rc, CMPI_RC_OK);
  return hand_out(n->handed, s.c_str());
}

CMPIBoolean dt_is_interval(const CMPIDateTime* d, CMPIStatus* rc) {
  set_rc(rc, CMPI_RC_OK);
  return impl(d)->interval ? 1 : 0;
}

}  // namespace

// ===========================================================================
// tables

CMPIStringFT kStringFT = {CMPICurrentVersion, str_release, str_clone, str_chars};
CMPIArrayFT kArrayFT = {CMPICurrentVersion, arr_release, arr_clone, arr_size,
                        arr_type,           arr_get,     arr_set};
CMPIObjectPathFT kObjectPathFT = {CMPICurrentVersion, op_release,  op_clone,        op_set_ns,
                                  op_get_ns,          op_set_host, op_get_host,     op_set_cn,
                                  op_get_cn,          op_add_key,  op_get_key,      op_get_key_at,
                                  op_key_count,       op_ns_from,  op_host_ns_from, op_class_q,
                                  op_prop_q,          op_prop_q,   op_param_q,      op_to_string};
CMPIInstanceFT kInstanceFT = {CMPICurrentVersion, inst_release,  inst_clone,     inst_get,
                              inst_get_at,        inst_count,    inst_set,       inst_get_path,
                              inst_set_filter,    inst_set_path, inst_set_origin};
CMPIArgsFT kArgsFT = {CMPICurrentVersion, args_release, args_clone, args_add,
                      args_get,           args_get_at,  args_count};
CMPIEnumerationFT kEnumerationFT = {CMPICurrentVersion, enum_release,  enum_clone,
                                    enum_next,          enum_has_next, enum_to_array};
CMPIContextFT kContextFT = {CMPICurrentVersion, ctx_release, ctx_clone, ctx_get,
                            ctx_get_at,         ctx_count,   ctx_add};
CMPIResultFT kResultFT = {CMPICurrentVersion, res_release, res_clone, res_data,
                          res_inst,           res_ref,     res_done,  res_error};
CMPIDateTimeFT kDateTimeFT = {CMPICurrentVersion, dt_release, dt_clone,
                              dt_binary,          dt_string,  dt_is_interval};

std::string object_path_text(const CMPIObjectPath* p) {
  if (ours(p)) return path_text(impl(p));
  return text_of(p->ft->toString(p, nullptr));
}

}  // namespace cmpi_native

// ===========================================================================
// exported entry points

using namespace cmpi_native;

namespace {

template <class N>
auto* finish_new(N* n, CMPIStatus* rc) {
  if (!n) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return static_cast<decltype(&n->pub)>(nullptr);
  }
  using Pub = std::remove_reference_t<decltype(n->pub)>;
  enroll(n->life, &n->pub, [](void* p) {
    Pub* pub = static_cast<Pub*>(p);
    pub->ft->release(pub);
  });
  set_rc(rc, CMPI_RC_OK);
  return &n->pub;
}

}  // namespace

extern "C" {

CMPIString* native_new_CMPIString(const char* ptr, CMPIStatus* rc) {
  return finish_new(make_string(ptr), rc);
}

CMPIArray* native_new_CMPIArray(CMPICount size, CMPIType type, CMPIStatus* rc) {
  return finish_new(make_array(size, type), rc);
}

CMPIObjectPath* native_new_CMPIObjectPath(const char* ns, const char* cn, CMPIStatus* rc) {
  return finish_new(make_path(ns, cn), rc);
}

CMPIInstance* native_new_CMPIInstance(const CMPIObjectPath* op, CMPIStatus* rc) {
  if (!op) {
    set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return finish_new(make_instance(op), rc);
}

CMPIArgs* native_new_CMPIArgs(CMPIStatus* rc) { return finish_new(make_args(), rc); }

CMPIEnumeration* native_new_CMPIEnumeration(CMPIArray* array, CMPIStatus* rc) {
  if (!array) {
    set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  CMPIArray* held = nullptr;
  if (ours(array)) {
    NArray* a = impl(array);
    leave(a->life, array);
    a->life.contained = true;
    held = array;
  } else {
    held = contain(array);
    array->ft->release(array);
    if (!held) {
      set_rc(rc, CMPI_RC_ERR_FAILED);
      return nullptr;
    }
  }
  NEnumeration* n = make_enum(held);
  if (!n) drop(held);
  return finish_new(n, rc);
}

CMPIContext* native_new_CMPIContext(CMPIStatus* rc) { return finish_new(make_context(), rc); }

CMPIContext* native_clone_CMPIContext(const CMPIContext* ctx) {
  if (!ctx) return nullptr;
  return ctx->ft->clone(ctx, nullptr);
}

CMPIResult* native_new_CMPIResult(CMPIStatus* rc) { return finish_new(make_result(), rc); }

CMPIDateTime* native_new_CMPIDateTime(CMPIStatus* rc) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  CMPIUint64 us =
      static_cast<CMPIUint64>(tv.tv_sec) * 1000000ULL + static_cast<CMPIUint64>(tv.tv_usec);
  return finish_new(make_datetime(us, false), rc);
}

CMPIDateTime* native_new_CMPIDateTime_fromBinary(CMPIUint64 binTime, CMPIBoolean interval,
                                                 CMPIStatus* rc) {
  return finish_new(make_datetime(binTime, interval != 0), rc);
}

CMPIDateTime* native_new_CMPIDateTime_fromChars(const char* utcTime, CMPIStatus* rc) {
  CMPIUint64 us = 0;
  bool interval = false;
  if (!parse_datetime(utcTime, us, interval)) {
    set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return finish_new(make_datetime(us, interval), rc);
}

CMPICount native_result_count(const CMPIResult* rslt) {
  return ours(rslt) ? static_cast<CMPICount>(impl(rslt)->items.size()) : 0;
}

CMPIData native_result_at(const CMPIResult* rslt, CMPICount index) {
  if (!ours(rslt) || index >= impl(rslt)->items.size()) return null_data(CMPI_null, CMPI_notFound);
  return impl(rslt)->items[index];
}

CMPIBoolean native_result_done(const CMPIResult* rslt) {
  return ours(rslt) && impl(rslt)->done ? 1 : 0;
}

CMPIEnumeration* native_result_enumeration(const CMPIResult* rslt, CMPIStatus* rc) {
  if (!ours(rslt)) {
    set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
    return nullptr;
  }
  NResult* r = impl(rslt);
  CMPIType t = r->items.empty() ? CMPI_null : r->items.front().type;
  NArray* a = make_array(0, t);
  if (!a) {
    set_rc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  a->items = copy_list(r->items);
  a->life.contained = true;
  NEnumeration* n = make_enum(&a->pub);
  if (!n) destroy(a);
  return finish_new(n, rc);
}

CMPIStatus native_status(CMPIrc rc, const char* msg) {
  CMPIStatus st{rc, nullptr};
  if (msg) st.msg = native_new_CMPIString(msg, nullptr);
  return st;
}

void native_release_status(CMPIStatus* st) {
  if (st && st->msg) {
    st->msg->ft->release(st->msg);
    st->msg = nullptr;
  }
}

const char* native_status_text(const CMPIStatus* st) {
  if (!st || !st->msg) return "";
  const char* c = st->msg->ft->getCharPtr(st->msg, nullptr);
  return c ? c : "";
}

CMPIValue native_clone_CMPIValue(CMPIType type, const CMPIValue* val, CMPIStatus* rc) {
  CMPIValue out;
  std::memset(&out, 0, sizeof out);
  set_rc(rc, CMPI_RC_OK);
  if (!val) return out;
  if (type & CMPI_ARRAY) {
    if (val->array) out.array = val->array->ft->clone(val->array, rc);
    return out;
  }
  switch (type) {
    case CMPI_chars:
      out.chars = val->chars ? strdup(val->chars) : nullptr;
      if (val->chars && !out.chars) set_rc(rc, CMPI_RC_ERR_FAILED);
      break;
#define CMPI_NATIVE_CLONE(code, field)                                 \
  case code:                                                           \
    if (val->field) out.field = val->field->ft->clone(val->field, rc); \
    break;
      CMPI_NATIVE_CLONE(CMPI_string, string)
      CMPI_NATIVE_CLONE(CMPI_instance, inst)
      CMPI_NATIVE_CLONE(CMPI_ref, ref)
      CMPI_NATIVE_CLONE(CMPI_args, args)
      CMPI_NATIVE_CLONE(CMPI_enumeration, Enum)
      CMPI_NATIVE_CLONE(CMPI_dateTime, dateTime)
#undef CMPI_NATIVE_CLONE
    default:
      out = *val;
      break;
  }
  return out;
}

void native_release_CMPIValue(CMPIType type, CMPIValue* val) {
  if (!val) return;
  if (type & CMPI_ARRAY) {
    if (val->array) val->array->ft->release(val->array);
  } else {
    switch (type) {
      case CMPI_chars:
        std::free(val->chars);
        break;
#define CMPI_NATIVE_RELEASE(code, field)                 \
  case code:                                             \
    if (val->field) val->field->ft->release(val->field); \
    break;
        CMPI_NATIVE_RELEASE(CMPI_string, string)
        CMPI_NATIVE_RELEASE(CMPI_instance, inst)
        CMPI_NATIVE_RELEASE(CMPI_ref, ref)
        CMPI_NATIVE_RELEASE(CMPI_args, args)
        CMPI_NATIVE_RELEASE(CMPI_enumeration, Enum)
        CMPI_NATIVE_RELEASE(CMPI_dateTime, dateTime)
#undef CMPI_NATIVE_RELEASE
      default:
        break;
    }
  }
  std::memset(val, 0, sizeof *val);
}

const char* native_type_name(const void* object) {
  if (!object) return nullptr;
  const void* ft = static_cast<const CMPIString*>(object)->ft;
  if (ft == &kStringFT) return "CMPIString";
  if (ft == &kArrayFT) return "CMPIArray";
  if (ft == &kObjectPathFT) return "CMPIObjectPath";
  if (ft == &kInstanceFT) return "CMPIInstance";
  if (ft == &kArgsFT) return "CMPIArgs";
  if (ft == &kEnumerationFT) return "CMPIEnumeration";
  if (ft == &kContextFT) return "CMPIContext";
  if (ft == &kResultFT) return "CMPIResult";
  if (ft == &kDateTimeFT) return "CMPIDateTime";
  return nullptr;
}

void* native_arena_begin(void) {
  Arena* prev = t_arena_swap(new Arena);
  return prev;
}

void native_arena_end(void* previous) {
  Arena* cur = t_arena_swap(static_cast<Arena*>(previous));
  if (cur) {
    free_arena_objects(cur);
    delete cur;
  }
}

void native_arena_set_fallback(int enabled) { set_fallback_arena(enabled != 0); }

void native_arena_free_fallback(void) { free_fallback_arena(); }

}  // extern "C"
