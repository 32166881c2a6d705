// LabPeer (libbrokertestpeer.so): methods of LAB_Peer in root/lab, called by
// LabWidget through the broker.
//   Upper(Text)        out Text = Text in upper case
//   Slow(Millis)       waits, returns the id of the thread that served it
//   SetUnload(Answer)  the code the next cleanup answers (0, 50 or 51)

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <string>

#include "cmpimacs.h"

static const CMPIBroker* broker;

namespace {
std::atomic<int> g_unload_answer{CMPI_RC_OK};
}

extern "C" CMPIStatus LabPeerMethodCleanup(CMPIMethodMI*, const CMPIContext*,
                                           CMPIBoolean terminating) {
  if (terminating) CMReturn(CMPI_RC_OK);
  CMReturn(g_unload_answer.load());
}

extern "C" CMPIStatus LabPeerInvokeMethod(CMPIMethodMI*, const CMPIContext*, const CMPIResult* rslt,
                                          const CMPIObjectPath*, const char* method,
                                          const CMPIArgs* in, CMPIArgs* out) {
  std::string m = method;
  CMPIUint32 rv = 0;
  if (m == "Upper") {
    CMPIData d = CMGetArg(in, "Text", nullptr);
    std::string t =
        d.type == CMPI_string && CMGetCharPtr(d.value.string) ? CMGetCharPtr(d.value.string) : "";
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    CMAddArg(out, "Text", t.c_str(), CMPI_chars);
  } else if (m == "Slow") {
    CMPIData d = CMGetArg(in, "Millis", nullptr);
    usleep((d.type == CMPI_uint32 ? d.value.uint32 : 10) * 1000);
    rv = static_cast<CMPIUint32>(syscall(SYS_gettid));
  } else if (m == "SetUnload") {
    CMPIData d = CMGetArg(in, "Answer", nullptr);
    int answer = d.type == CMPI_uint32 ? static_cast<int>(d.value.uint32) : 0;
    g_unload_answer = answer;
  } else {
    CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, "no such method");
  }
  CMReturnData(rslt, &rv, CMPI_uint32);
  CMReturnDone(rslt);
  CMReturn(CMPI_RC_OK);
}

CMMethodMIStub(LabPeer, LabPeer, broker, CMNoHook)
