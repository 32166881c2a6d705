#include "controller_select.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bounded_copy.h"
#include "diag_log.h"
#include "host.h"
#include "orv_cimom_connect.h"
#include "settings.h"

namespace orv {
namespace {

constexpr const char kHttps[] = "https";
constexpr const char kHttp[] = "http";
constexpr const char kPortHttps[] = "5989";
constexpr const char kPortHttp[] = "5988";
constexpr int kSlpBuffer = 20;

void use_fallback_account(const SelectionRules& rules, ControllerChoice& c) {
  const Settings& s = settings();
  auto user = s.get(kSetFallbackUser);
  auto pwd = s.get(kSetFallbackPassword);
  if (rules.note_fallback) {
    if (!user || !pwd)
      orv_log("orv_cimom_connect : no fallback account in the settings, using an empty account");
    if ((user && user->size() > 8) || (pwd && pwd->size() > 8))
      orv_log(
          "orv_cimom_connect : fallback account longer than 8 characters, only the first 8 are "
          "used");
  }
  copy_field(c.user, user ? std::string_view(*user).substr(0, 8) : std::string_view());
  copy_field(c.password, pwd ? std::string_view(*pwd).substr(0, 8) : std::string_view());
  if (pwd) explicit_bzero(pwd->data(), pwd->size());
}

// An address found over SLP goes into a URL: a dotted IPv4 address and nothing else.
bool valid_address(const char* s) {
  in_addr a;
  return s[0] != '\0' && inet_pton(AF_INET, s, &a) == 1;
}

// A decimal port number 1..65535.
bool valid_port(const char* s) {
  std::size_t n = std::strlen(s);
  if (n == 0 || n > 5 || std::strspn(s, "0123456789") != n) return false;
  long v = std::strtol(s, nullptr, 10);
  return v >= 1 && v <= 65535;
}

void set(ControllerChoice& c, const char* addr, const char* port, const char* scheme) {
  if (addr != c.addr) copy_field(c.addr, addr);
  copy_field(c.port, port);
  copy_field(c.scheme, scheme);
}

bool answers(const ControllerChoice& c, const char* addr, const char* port, const char* scheme) {
  return check_schema(addr, c.user, c.password, port, scheme) == 0;
}

// Once per process: the login goes over plain HTTP.
void note_plain_http() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  warn_log_and_syslog(
      "controller login goes over plain HTTP: no trust anchor for the controller's "
      "certificate is set (orv_ca_file)");
}

// With a trust anchor and no verified HTTPS: nothing is chosen and the password is wiped
// (the user name stays for the caller's log line).
void give_up(ControllerChoice& c, const char* addr) {
  orv_log(
      "controller: no verified HTTPS connection at %s; plain HTTP is not used while "
      "orv_ca_file is set",
      addr);
  if (addr != c.addr) copy_field(c.addr, addr);
  c.port[0] = '\0';
  c.scheme[0] = '\0';
  explicit_bzero(c.password, sizeof c.password);
}

void choose(const SelectionRules& rules, const char* bind_addr, const char* orv_addr,
            ControllerChoice& c) {
  const bool anchored = controller_trust_anchor_set();
  copy_field(c.addr, orv_addr);
  if (answers(c, orv_addr, kPortHttps, kHttps)) return set(c, orv_addr, kPortHttps, kHttps);
  if (!anchored && answers(c, orv_addr, kPortHttp, kHttp))
    return set(c, orv_addr, kPortHttp, kHttp);

  char http_port[kSlpBuffer] = {0};
  char https_port[kSlpBuffer] = {0};
  const int found =
      host().slp_discovery(bind_addr, c.addr, sizeof c.addr, http_port, kSlpBuffer, https_port);
  c.addr[sizeof c.addr - 1] = '\0';
  http_port[kSlpBuffer - 1] = https_port[kSlpBuffer - 1] = '\0';
  if (found != 0 || (rules.check_slp_answer && !valid_address(c.addr))) {
    if (found == 0 && rules.refused_address_log) orv_log("%s", rules.refused_address_log);
    if (anchored) return give_up(c, orv_addr);
    return set(c, orv_addr, kPortHttp, kHttp);
  }
  if (!anchored && std::strcmp(c.addr, orv_addr) != 0)
    orv_log(
        "controller: SLP reports the address %s, not the link's controller address %s; the "
        "login goes to it",
        c.addr, orv_addr);
  auto usable = [&](const char* port) {
    return port[0] != '\0' && (!rules.check_slp_answer || valid_port(port));
  };
  if (usable(https_port) && answers(c, c.addr, https_port, kHttps))
    return set(c, c.addr, https_port, kHttps);
  if (anchored) return give_up(c, c.addr);
  if (!rules.probe_slp_http) return set(c, c.addr, http_port, kHttp);
  if (usable(http_port) && answers(c, c.addr, http_port, kHttp))
    return set(c, c.addr, http_port, kHttp);
  c.port[0] = '\0';
  c.scheme[0] = '\0';
}

}  // namespace

bool controller_trust_anchor_set() {
  auto ca = settings().get(kSetOrvCaFile);
  return ca && !ca->empty();
}

void select_controller(const SelectionRules& rules, const char* bind_addr, const char* orv_addr,
                       const char* ipmi_dev_path, ControllerChoice c) {
  std::memset(c.addr, 0, sizeof c.addr);
  std::memset(c.port, 0, sizeof c.port);
  std::memset(c.user, 0, sizeof c.user);
  std::memset(c.password, 0, sizeof c.password);
  if (host().credential(c.user, c.password, ipmi_dev_path) != 0) {
    if (rules.credential_failed_log) orv_log("%s", rules.credential_failed_log);
    use_fallback_account(rules, c);
  }
  choose(rules, bind_addr, orv_addr, c);
  if (std::strcmp(c.scheme, kHttp) == 0) note_plain_http();
}

}  // namespace orv
