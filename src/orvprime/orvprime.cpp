// orvprime: asks the local broker to take the staged schema into use by enumerating the
// pass-through class and calling its GetClass method for the staged namespace. Nothing
// that the broker returns is looked at beyond the status codes written to the messages.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <ctime>
#include <string>

#include "cmci.h"
#include "orvprime.h"
#include "settings.h"

namespace {

constexpr const char kDefaultAddress[] = "127.0.0.1";
constexpr const char kDefaultScheme[] = "https";
constexpr const char kDefaultPort[] = "5989";

constexpr const char kNameSpace[] = "nuv/cimv2";
constexpr const char kClass[] = "NUV_Concrete";
constexpr const char kKeyName[] = "Name";
constexpr const char kKeyValue[] = "GetCALSS TEST";
constexpr const char kMethod[] = "GetClass";
constexpr const char kArgName[] = "namespace";
constexpr const char kArgValue[] = "/nuv/orv0/cimv2";

constexpr const char kMsgConnectFailed[] = " compile schema cmci connect failed  ";
constexpr const char kOutConnectFailed[] = "cim connect failed\n";
constexpr const char kOutNewPath[] = "newCMPIObjectPath \n";
constexpr const char kFmtEnumBegin[] = "%d: enumInstanceNames begin\n";
constexpr const char kFmtEnumEnd[] = "%d: enumInstanceNames end  %d,  \n";
constexpr const char kFmtInvokeBegin[] = "%d: invoke method  begin\n";
constexpr const char kFmtInvokeEnd[] = "%d: invodke methos end %d, \n";

constexpr int kListenCheckMs = 3000;

int now() { return static_cast<int>(std::time(nullptr)); }

// Whether anything accepts connections at address:port. The client sends nothing until
// its first request, so a broker that is not there is found here, before any request.
bool broker_listening(const std::string& address, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), port.c_str(), &hints, &res) != 0) return false;
  bool ok = false;
  for (addrinfo* ai = res; ai && !ok; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (poll(&p, 1, kListenCheckMs) == 1 &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        ok = true;
    }
    close(fd);
  }
  freeaddrinfo(res);
  return ok;
}

}  // namespace

int orvprime_run() {
  const orv::Settings& s = orv::settings();
  // The account has no built-in value: it comes from the settings file.
  std::string address = s.get_or(orv::kSetBrokerAddress, kDefaultAddress);
  std::string scheme = s.get_or(orv::kSetBrokerScheme, kDefaultScheme);
  std::string port = s.get_or(orv::kSetBrokerPort, kDefaultPort);
  std::string user = s.get_or(orv::kSetBrokerUser, "");
  std::string password = s.get_or(orv::kSetBrokerPassword, "");

  CMCIClient* cc = cmciConnect(address.c_str(), scheme.c_str(), port.c_str(), user.c_str(),
                               password.c_str(), nullptr);
  if (cc && !broker_listening(address, port)) {
    CMRelease(cc);
    cc = nullptr;
  }
  if (!cc) {
    syslog(LOG_ERR, "%s", kMsgConnectFailed);
    std::fputs(kOutConnectFailed, stdout);
    return 0;
  }

  std::fputs(kOutNewPath, stdout);
  CMPIObjectPath* objectpath = newCMPIObjectPath(kNameSpace, kClass, nullptr);

  std::printf(kFmtEnumBegin, now());
  std::fflush(stdout);
  syslog(LOG_ERR, kFmtEnumBegin, now());

  CMPIStatus status = {CMPI_RC_OK, nullptr};
  CMPIEnumeration* enm = objectpath ? cc->ft->enumInstanceNames(cc, objectpath, &status) : nullptr;
  if (!objectpath) status.rc = CMPI_RC_ERR_FAILED;
  if (enm) CMRelease(enm);
  if (status.msg) CMRelease(status.msg);
  std::printf(kFmtEnumEnd, now(), static_cast<int>(status.rc));
  std::fflush(stdout);

  if (objectpath) CMAddKey(objectpath, kKeyName, kKeyValue, CMPI_chars);
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  CMPIArgs* args_out = native_new_CMPIArgs(nullptr);
  if (args) CMAddArg(args, kArgName, kArgValue, CMPI_chars);

  syslog(LOG_ERR, kFmtInvokeBegin, now());
  status = CMPIStatus{CMPI_RC_OK, nullptr};
  CMPIData retval{};
  if (objectpath)
    retval = cc->ft->invokeMethod(cc, objectpath, kMethod, args, args_out, &status);
  else
    status.rc = CMPI_RC_ERR_FAILED;
  (void)retval;
  syslog(LOG_ERR, kFmtInvokeEnd, now(), static_cast<int>(status.rc));

  // The process ends here; what it made is handed back all the same.
  if (status.msg) CMRelease(status.msg);
  if (args_out) CMRelease(args_out);
  if (args) CMRelease(args);
  if (objectpath) CMRelease(objectpath);
  CMRelease(cc);
  return 0;
}
