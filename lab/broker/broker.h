// The lab broker's core: provider registry, loading and unloading of
// provider libraries, calls into their MIs, and the broker tables offered
// to providers (up-calls routed to the registered provider of the class).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmpidt.h"
#include "cmpift.h"
#include "regfile.h"

namespace cimbroker {

inline constexpr const char kSystemProviderDir[] = "/usr/lib/cim";
inline constexpr const char kDefaultRegDir[] = "/var/lib/sfcb/registration";
inline constexpr const char kBrokerName[] = "cimbroker";

enum class Op {
  EnumInstanceNames,
  EnumInstances,
  GetInstance,
  CreateInstance,
  ModifyInstance,
  DeleteInstance,
  ExecQuery,
  InvokeMethod,
};

const char* op_name(Op op);

// One call into a provider MI. Fields not used by op stay NULL.
struct Call {
  Op op = Op::EnumInstances;
  const CMPIContext* ctx = nullptr;
  const CMPIResult* rslt = nullptr;
  const CMPIObjectPath* ref = nullptr;
  const char** props = nullptr;
  const CMPIInstance* inst = nullptr;
  const char* method = nullptr;
  const CMPIArgs* in = nullptr;
  CMPIArgs* out = nullptr;
  const char* query = nullptr;
  const char* lang = nullptr;
};

// The outcome of a call: CMPI code and message text.
struct Outcome {
  CMPIrc rc = CMPI_RC_OK;
  std::string msg;
};

struct Library {
  std::string location;
  std::string path;
  void* handle = nullptr;
};

struct Provider {
  std::string name;
  Library* lib = nullptr;
  CMPIInstanceMI* imi = nullptr;
  CMPIMethodMI* mmi = nullptr;
  bool imi_never = false;  // answered CMPI_RC_NEVER_UNLOAD: not asked again
  bool mmi_never = false;
  bool unloading = false;
  bool creating = false;  // a factory call is running (without the registry lock)
  int inflight = 0;
  std::chrono::steady_clock::time_point last_use{};
};

class Broker {
 public:
  Broker();
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  void set_provider_dirs(std::vector<std::string> dirs) { provider_dirs_ = std::move(dirs); }
  void set_log(FILE* log) { log_ = log; }
  void set_pool_size(int n) { pool_size_ = n < 1 ? 1 : n; }
  void set_class_dirs(std::vector<std::string> dirs) { class_dirs_ = std::move(dirs); }

  // The CLASS element of a class: from DIR/<ClassName>.xml or
  // DIR/<last namespace segment>/<ClassName>.xml of a class directory (a
  // GetClass answer or a bare CLASS element), else, for a registered
  // class, a bare definition naming only the class.
  bool class_xml(const std::string& ns, const std::string& cn, std::string& xml) const;

  // From the class definition (when there is one): the names of the key
  // properties, and a method's parameters as name -> (CIM type name, array).
  struct ParamType {
    std::string type;
    bool array = false;
  };
  std::vector<std::string> class_keys(const std::string& ns, const std::string& cn) const;
  std::map<std::string, ParamType> method_params(const std::string& ns, const std::string& cn,
                                                 const std::string& method) const;

  // Reads every registration file of dir (names ending in ".reg" or
  // "providerRegister"); problems are logged with file and line.
  // Returns the number of entries taken.
  int load_registration_dir(const std::string& dir);
  int load_registration_text(const std::string& text, const std::string& origin);

  // True when some registration names this namespace.
  bool knows_namespace(const std::string& ns) const;

  // Runs a call on the current thread through the provider registered for
  // the class of call.ref (the caller keeps an arena for what it passes).
  Outcome dispatch(const Call& call);

  // The same, for up-calls from providers: on a broker pool thread.
  Outcome dispatch_on_pool(const Call& call);

  // Asks idle providers (idle for at least min_idle) whether they may be
  // unloaded, and unloads libraries nobody needs any more.
  void unload_idle(std::chrono::milliseconds min_idle);
  // Calls every MI's cleanup with terminating set (shutdown).
  void shutdown();

  const CMPIBroker* cmpi_broker() const { return &mb_; }
  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

 private:
  struct Route {
    Provider* instance = nullptr;
    Provider* method = nullptr;
  };

  Provider* route(const Call& call, Outcome& why);
  bool load_library(Library& lib, std::string& err);
  bool acquire(Provider& p, Op op, const CMPIContext* ctx, void*& mi, Outcome& why);
  void release(Provider& p);
  Outcome invoke(Provider& p, void* mi, const Call& call);

  void pool_worker();

  CMPIBroker mb_{};
  FILE* log_ = nullptr;
  std::mutex log_mu_;
  std::vector<std::string> provider_dirs_;
  std::vector<std::string> class_dirs_;

  mutable std::mutex mu_;  // registry and MI state
  std::condition_variable cv_;
  std::map<std::string, Route> routes_;  // lower(ns) + ':' + lower(class)
  std::map<std::string, std::unique_ptr<Provider>> providers_;
  std::map<std::string, std::unique_ptr<Library>> libraries_;
  std::vector<std::string> namespaces_;

  int pool_size_ = 8;
  std::mutex pool_mu_;
  std::condition_variable pool_cv_;
  std::deque<std::function<void()>> pool_q_;
  std::vector<std::thread> pool_;
  bool pool_stop_ = false;
};

}  // namespace cimbroker
