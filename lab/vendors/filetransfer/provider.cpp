// libnuvfiletransfer.so: the lab's NUV_FileTransferService in "nuv/cimv2", a CMPI method
// provider.
//   TransferViaTFTP / TransferViaURL (SourceURI string, TransferOptions uint16[], BlockSize
//     uint16) -> uint32, out DestinationURI: fetches a tftp:// or sftp:// URI into the store
//     and names the landed file as "file:///var/tmp/filestore/..."
//   DeleteTransferredFile (FileURI string) -> uint32: removes a file of the store
// Every call is recorded in the call log; a scenario named by the lab settings can force the
// answers (filetransfer.h).

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "cmpimacs.h"
#include "filetransfer.h"
#include "vendor_kit.h"

static const CMPIBroker* broker;

namespace {

using namespace filetransfer;

std::mutex g_bg_mu;
std::condition_variable g_bg_cv;
int g_background = 0;  // transfers still running after their call (answer 5)

// A value as the call log shows it: quoted, with \ " and unprintable bytes escaped, so a
// request cannot forge log lines.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void record(const Settings& settings, const std::string& line) {
  labvendor::record(settings.call_log.c_str(), line);
}

bool read_text(const std::string& path, std::string& text, bool& missing) {
  missing = false;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    missing = errno == ENOENT;
    return false;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  text = ss.str();
  return text.size() <= 1 << 20;
}

// The settings of this call; false with *why for a settings or scenario file that is broken.
bool load(const char* method, const std::string& uri, Settings& settings, Force& force,
          std::string* why) {
  const char* env = std::getenv("NUV_FILETRANSFER_SETTINGS");
  std::string path = env && *env ? env : kSettingsFile;
  std::string text;
  bool missing = false;
  if (read_text(path, text, missing)) {
    std::string err;
    if (!parse_settings(text, settings, &err)) {
      *why = "lab settings " + path + ": " + err;
      return false;
    }
  } else if (!missing) {
    *why = "lab settings " + path + " cannot be read";
    return false;
  }
  if (settings.scenario.empty()) return true;
  if (!read_text(settings.scenario, text, missing)) {
    *why = "scenario " + settings.scenario + " cannot be read";
    return false;
  }
  std::string err;
  if (!scenario_force(text, method, uri, force, &err)) {
    *why = "scenario " + settings.scenario + ": " + err;
    return false;
  }
  return true;
}

// The text of a string argument; present tells whether it was given at all.
bool string_arg(const CMPIArgs* in, const char* name, std::string& value, bool& present) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIData d = in ? CMGetArg(in, name, &st) : CMPIData{};
  present = in && st.rc == CMPI_RC_OK && !(d.state & CMPI_nullValue);
  if (!present) return true;
  if (!labvendor::is_text(d)) return false;
  value = labvendor::text_of(d);
  return true;
}

bool integer_of(const CMPIData& d, long& out) {
  switch (d.type) {
    case CMPI_uint8:
      out = d.value.uint8;
      return true;
    case CMPI_uint16:
      out = d.value.uint16;
      return true;
    case CMPI_uint32:
      out = static_cast<long>(d.value.uint32);
      return true;
    case CMPI_sint16:
      out = d.value.sint16;
      return true;
    case CMPI_sint32:
      out = d.value.sint32;
      return true;
    case CMPI_string: {
      const char* s = d.value.string ? CMGetCharPtr(d.value.string) : nullptr;
      if (!s || !*s) return false;
      char* end = nullptr;
      errno = 0;
      out = std::strtol(s, &end, 10);
      return errno == 0 && *end == '\0';
    }
    default:
      return false;
  }
}

// TransferOptions as the call log shows it ({a,b} for an array).
std::string options_text(const CMPIArgs* in) {
  CMPIStatus st{CMPI_RC_OK, nullptr};
  CMPIData d = CMGetArg(in, "TransferOptions", &st);
  if (st.rc != CMPI_RC_OK || (d.state & CMPI_nullValue)) return "none";
  if (!(d.type & CMPI_ARRAY)) {
    long v = 0;
    return integer_of(d, v) ? std::to_string(v) : "?";
  }
  std::string out = "{";
  CMPICount n = CMGetArrayCount(d.value.array, nullptr);
  for (CMPICount i = 0; i < n && i < 16; ++i) {
    long v = 0;
    CMPIData e = CMGetArrayElementAt(d.value.array, i, nullptr);
    out += (i ? "," : "") + (integer_of(e, v) ? std::to_string(v) : std::string("?"));
  }
  return out + "}";
}

void start_background(const std::string& method, const std::string& source, const std::string& rel,
                      bool tftp, int block, const Settings& settings, long delay_ms) {
  {
    std::lock_guard<std::mutex> lk(g_bg_mu);
    ++g_background;
  }
  // The thread has copies of everything it needs and makes no broker calls.
  std::thread([=] {
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    std::string why;
    uint32_t a = land(
        rel, [&](int fd) { return fetch(source, tftp, block, settings, fd, &why); }, &why);
    record(settings, "background " + method + " SourceURI=" + quoted(source) + " -> " +
                         std::to_string(a) + (a == kOk ? "" : " (" + why + ")"));
    std::lock_guard<std::mutex> lk(g_bg_mu);
    --g_background;
    g_bg_cv.notify_all();
  }).detach();
}

CMPIStatus error_status(int code, const std::string& msg) {
  return labvendor::status(broker, static_cast<CMPIrc>(code), msg);
}

}  // namespace

extern "C" {

CMPIStatus NUV_FileTransferServiceMethodCleanup(CMPIMethodMI*, const CMPIContext*,
                                                CMPIBoolean terminating) {
  std::unique_lock<std::mutex> lk(g_bg_mu);
  if (!terminating) {
    if (g_background > 0) CMReturn(CMPI_RC_DO_NOT_UNLOAD);
    CMReturn(CMPI_RC_OK);
  }
  g_bg_cv.wait_for(lk, std::chrono::seconds(30), [] { return g_background == 0; });
  CMReturn(CMPI_RC_OK);
}

CMPIStatus NUV_FileTransferServiceInvokeMethod(CMPIMethodMI*, const CMPIContext*,
                                               const CMPIResult* rslt, const CMPIObjectPath*,
                                               const char* method, const CMPIArgs* in,
                                               CMPIArgs* out) {
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  const char* m = method ? method : "";
  bool tftp = strcasecmp(m, "TransferViaTFTP") == 0;
  bool url = strcasecmp(m, "TransferViaURL") == 0;
  bool del = strcasecmp(m, "DeleteTransferredFile") == 0;
  if (!tftp && !url && !del)
    CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  const char* name = tftp ? "TransferViaTFTP" : url ? "TransferViaURL" : "DeleteTransferredFile";

  std::string uri;
  bool present = false;
  bool uri_ok = string_arg(in, del ? "FileURI" : "SourceURI", uri, present);
  std::string line = std::string(name) + (del ? " FileURI=" : " SourceURI=") +
                     (present ? (uri_ok ? quoted(uri) : "(not a string)") : "(none)");
  long block = 2048;
  bool block_ok = true;
  if (!del) {
    CMPIStatus st{CMPI_RC_OK, nullptr};
    CMPIData d = CMGetArg(in, "BlockSize", &st);
    if (st.rc == CMPI_RC_OK && !(d.state & CMPI_nullValue))
      block_ok = integer_of(d, block) && block >= 0 && block <= 65535;
    line += " TransferOptions=" + options_text(in) +
            " BlockSize=" + (block_ok ? std::to_string(block) : std::string("(invalid)"));
  }

  Settings settings;
  Force force;
  std::string why;
  if (!load(name, uri, settings, force, &why)) {
    record(settings, line + " -> error 1 " + quoted(why));
    return error_status(CMPI_RC_ERR_FAILED, why);
  }
  for (int i = 0;
       i < 600 && !force.hold_while.empty() && access(force.hold_while.c_str(), F_OK) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (force.error) {
    record(settings,
           line + " -> error " + std::to_string(force.error_code) + " " + quoted(*force.error));
    return error_status(force.error_code, *force.error);
  }

  uint32_t answer = kOk;
  std::string dest;
  if (del) {
    if (force.answer)
      answer = *force.answer;
    else if (!present || !uri_ok)
      answer = kInvalid, why = "no FileURI";
    else
      answer = remove_stored(uri, &why);
  } else {
    std::string rel;
    uint32_t check = kInvalid;
    if (!present || !uri_ok)
      why = "no SourceURI";
    else if (!block_ok)
      why = "BlockSize is not a uint16";
    else
      check = check_source(uri, tftp, rel, &why);
    bool fetches = !force.answer || *force.answer == kOk || *force.answer == kAsync;
    if (check != kOk) {
      answer = force.answer ? *force.answer : check;  // nothing is fetched for a refused name
    } else if (!fetches) {
      answer = *force.answer;
    } else if (force.answer && *force.answer == kAsync) {
      start_background(name, uri, rel, tftp, static_cast<int>(block), settings,
                       force.async_delay_ms);
      answer = kAsync;
      dest = store_uri(rel);
    } else {
      answer = land(
          rel,
          [&](int fd) { return fetch(uri, tftp, static_cast<int>(block), settings, fd, &why); },
          &why);
      if (answer == kOk || force.answer) dest = store_uri(rel);
      if (force.answer) answer = *force.answer;
    }
    switch (force.dest) {
      case Force::Dest::Absent:
        dest.clear();
        break;
      case Force::Dest::NotString: {
        CMPIUint32 zero = 0;
        CMAddArg(out, "DestinationURI", &zero, CMPI_uint32);
        dest.clear();
        break;
      }
      case Force::Dest::Text:
        dest = force.dest_text;
        break;
      case Force::Dest::Real:
        break;
    }
    if (!dest.empty()) CMAddArg(out, "DestinationURI", dest.c_str(), CMPI_chars);
  }

  std::string result = " -> " + std::to_string(answer);
  if (!dest.empty()) result += " DestinationURI=" + quoted(dest);
  if (!why.empty() && answer != kOk) result += " (" + why + ")";
  record(settings, line + result);
  CMPIUint32 rv = answer;
  CMReturnData(rslt, &rv, CMPI_uint32);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

}  // extern "C"

CMMethodMIStub(NUV_FileTransferService, NUV_FileTransferServiceProvider, broker, CMNoHook)
