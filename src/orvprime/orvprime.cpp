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
#include <cstring>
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

constexpr const char kFmtEnumBegin[] = "%d: enumInstanceNames begin\n";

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
  // The broker serves the host's own certificate: broker_ca_file names its anchor. Without
  // it the system's trust store is used, which does not usually hold the host's CA.
  std::string ca_file = s.get_or(orv::kSetBrokerCaFile, "");

  CMCIClient* cc = ca_file.empty() ? cmciConnect(address.c_str(), scheme.c_str(), port.c_str(),
                                                 user.c_str(), password.c_str(), nullptr)
                                   : cmciConnect2(address.c_str(), scheme.c_str(), port.c_str(),
                                                  user.c_str(), password.c_str(), CMCI_VERIFY_PEER,
                                                  ca_file.c_str(), nullptr, nullptr, nullptr);
  if (cc && !broker_listening(address, port)) {
    CMRelease(cc);
    cc = nullptr;
  }
  if (!cc) {
    syslog(LOG_ERR, " compile schema cmci connect failed  ");
    std::fputs("cim connect failed\n", stdout);
    return 0;
  }

  // A request refused because the broker's certificate did not pass the check: said once,
  // with the setting that fixes it.
  bool cert_noted = false;
  auto note_cert_failure = [&](const CMPIStatus& st) {
    const char* msg = st.msg ? CMGetCharsPtr(st.msg, nullptr) : nullptr;
    if (cert_noted || !msg ||
        std::strncmp(msg, CMCI_MSG_CERT_NOT_VERIFIED, std::strlen(CMCI_MSG_CERT_NOT_VERIFIED)) != 0)
      return;
    cert_noted = true;
    if (ca_file.empty())
      syslog(LOG_ERR,
             "the broker's certificate could not be verified against the system's trust store "
             "(%s); set broker_ca_file in %s to the PEM file of the CA that anchors it",
             msg, orv::kSettingsFile);
    else
      syslog(LOG_ERR,
             "the broker's certificate could not be verified against broker_ca_file %s for %s "
             "(%s); check broker_ca_file in %s",
             ca_file.c_str(), address.c_str(), msg, orv::kSettingsFile);
  };

  std::fputs("newCMPIObjectPath \n", stdout);
  CMPIObjectPath* objectpath = newCMPIObjectPath(kNameSpace, kClass, nullptr);

  std::printf(kFmtEnumBegin, now());
  std::fflush(stdout);
  syslog(LOG_ERR, kFmtEnumBegin, now());

  CMPIStatus status = {CMPI_RC_OK, nullptr};
  CMPIEnumeration* enm = objectpath ? cc->ft->enumInstanceNames(cc, objectpath, &status) : nullptr;
  if (!objectpath) status.rc = CMPI_RC_ERR_FAILED;
  if (enm) CMRelease(enm);
  note_cert_failure(status);
  if (status.msg) CMRelease(status.msg);
  std::printf("%d: enumInstanceNames end  %d,  \n", now(), static_cast<int>(status.rc));
  std::fflush(stdout);

  if (objectpath) CMAddKey(objectpath, kKeyName, kKeyValue, CMPI_chars);
  CMPIArgs* args = native_new_CMPIArgs(nullptr);
  CMPIArgs* args_out = native_new_CMPIArgs(nullptr);
  if (args) CMAddArg(args, kArgName, kArgValue, CMPI_chars);

  syslog(LOG_ERR, "%d: invoke method  begin\n", now());
  status = CMPIStatus{CMPI_RC_OK, nullptr};
  CMPIData retval{};
  if (objectpath)
    retval = cc->ft->invokeMethod(cc, objectpath, kMethod, args, args_out, &status);
  else
    status.rc = CMPI_RC_ERR_FAILED;
  (void)retval;
  syslog(LOG_ERR, "%d: invodke methos end %d, \n", now(), static_cast<int>(status.rc));
  note_cert_failure(status);

  // The process ends here; what it made is handed back all the same.
  if (status.msg) CMRelease(status.msg);
  if (args_out) CMRelease(args_out);
  if (args) CMRelease(args);
  if (objectpath) CMRelease(objectpath);
  CMRelease(cc);
  return 0;
}
