// A broker for driving the provider's entry points in-process: lib/cmpi's native objects
// behind the broker tables, one call arena per call, and helpers to read what a call
// returned.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cmpi_native.h"
#include "cmpidt.h"
#include "cmpift.h"
#include "cmpimacs.h"

namespace testbroker {

const CMPIBroker* broker();

// Where the broker routes CBInvokeMethod up-calls (the peers a test stands in for). With
// no hook the broker answers CMPI_RC_ERR_NOT_FOUND "No provider for this class".
using InvokeHook =
    std::function<CMPIData(const CMPIContext* ctx, const CMPIObjectPath* op, const char* method,
                           const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc)>;
void set_invoke_hook(InvokeHook hook);
// A status with a message that the broker keeps (as it does for up-call answers).
CMPIStatus status_message(CMPIrc rc, const char* msg);

// What one entry-point call answered, copied out of its arena.
struct Answer {
  CMPIrc rc = CMPI_RC_OK;
  std::string msg;
  bool has_return = false;
  CMPIUint32 ret = 0;
  bool done = false;
  std::string job_id;  // InstanceID key of the "Job" out-argument, if any
  std::vector<std::vector<std::pair<std::string, std::string>>> items;  // keys or properties
};

// In-arguments of a method call.
struct In {
  bool present = true;
  bool has_uri = true;
  std::string uri;
  bool uri_not_string = false;
  std::vector<CMPIUint16> options;  // InstallOptions, when has_options
  bool has_options = false;
  bool has_update_args = false;
  std::string update_args;
};

Answer invoke(const char* cls, const char* method, const In& in);
Answer enum_names();
Answer enum_instances();
Answer get_instance(const char* system_name);

// Calls on another provider's instance MI, for a CIM_ConcreteJob with this InstanceID.
Answer job_get(CMPIInstanceMI* mi, const char* id);
Answer job_enum(CMPIInstanceMI* mi);
Answer job_delete(CMPIInstanceMI* mi, const char* id);

}  // namespace testbroker
