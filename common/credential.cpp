// The controller's login account: get-account over IPMI and the password derivation.
#include "credential.h"

#include <cstring>

#include "diag_log.h"
#include "ipmi.h"
#include "settings.h"

namespace {

constexpr char kSendFailed[] = " util_get_orv_credential  send IPMI cmd failed";
constexpr char kNoAlphabet[] =
    "util_get_orv_credential: no password alphabet configured (setting \"%s\" in %s)";
constexpr char kBadAlphabet[] =
    "util_get_orv_credential: the password alphabet (setting \"%s\" in %s) is invalid: %s";

bool is_alnum_ascii(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The configured alphabet, or false with a diagnostic line (never quoting the value).
bool configured_alphabet(std::string* out) {
  std::optional<std::string> a = orv::settings().get(orv::kSetPasswordAlphabet);
  if (!a || a->empty()) {
    orv_log(kNoAlphabet, orv::kSetPasswordAlphabet, orv::kSettingsFile);
    return false;
  }
  std::string why;
  if (!orv::valid_password_alphabet(*a, &why)) {
    orv_log(kBadAlphabet, orv::kSetPasswordAlphabet, orv::kSettingsFile, why.c_str());
    return false;
  }
  *out = std::move(*a);
  return true;
}

}  // namespace

namespace orv {

bool valid_password_alphabet(std::string_view alphabet, std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (alphabet.size() != ORV_ALPHABET_LEN) {
    return fail("it has " + std::to_string(alphabet.size()) + " characters, not 62");
  }
  bool seen[256] = {};
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    const char c = alphabet[i];
    if (!is_alnum_ascii(c)) {
      return fail("character " + std::to_string(i + 1) + " is not a digit or a Latin letter");
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (seen[u]) return fail("character " + std::to_string(i + 1) + " repeats an earlier one");
    seen[u] = true;
  }
  // 62 distinct characters out of the 62 allowed ones: every digit and letter is there.
  return true;
}

void derive_password(const unsigned char id[ORV_USER_ID_LEN], std::string_view alphabet,
                     char pw[ORV_PASSWORD_LEN]) {
  const uint32_t w0 = (static_cast<uint32_t>(id[0]) << 8) | id[1];
  const uint32_t w1 = (static_cast<uint32_t>(id[2]) << 8) | id[3];
  const uint32_t w2 = (static_cast<uint32_t>(id[4]) << 8) | id[5];
  const uint32_t w3 = (static_cast<uint32_t>(id[6]) << 8) | id[7];
  const uint32_t p1 = w0 * w2;
  const uint32_t p2 = w1 * w3;
  const unsigned char hash[8] = {
      static_cast<unsigned char>(p1 >> 24), static_cast<unsigned char>(p1 >> 16),
      static_cast<unsigned char>(p1 >> 8),  static_cast<unsigned char>(p1),
      static_cast<unsigned char>(p2 >> 24), static_cast<unsigned char>(p2 >> 16),
      static_cast<unsigned char>(p2 >> 8),  static_cast<unsigned char>(p2)};
  for (int i = 0; i < ORV_PASSWORD_LEN; ++i) pw[i] = alphabet[hash[i] % ORV_ALPHABET_LEN];
}

}  // namespace orv

extern "C" int util_pw_gen(const unsigned char* id, int idsize, char* pw, int version) {
  (void)idsize;
  (void)version;
  if (id == nullptr || pw == nullptr) return -1;
  try {
    std::string alphabet;
    if (!configured_alphabet(&alphabet)) return -1;
    orv::derive_password(id, alphabet, pw);
    return 0;
  } catch (...) {
    return -1;
  }
}

extern "C" int util_get_orv_credential(char* user, char* password, const char* ipmi_path) {
  if (user == nullptr || password == nullptr || ipmi_path == nullptr) return -1;
  try {
    // Without an alphabet no password can be derived: do not even ask the controller.
    std::string alphabet;
    if (!configured_alphabet(&alphabet)) return -1;

    uint8_t resp[ORV_IPMI_RESP_SIZE];
    std::memset(resp, 0, sizeof resp);
    uint16_t resp_len = 0;
    const int fd = connect_ipmi(ipmi_path);
    if (fd < 0) return -1;
    const int rc = send_kcs_IPMI_command(fd, ORV_IPMI_CMD_GET_ACCOUNT, nullptr, 0, resp, &resp_len,
                                         ORV_IPMI_NETFN_OEM_ACCOUNT);
    if (rc < 0 || resp[0] != 0) {
      orv_log("%s", kSendFailed);
      disconnect_ipmi(fd);
      return -1;
    }
    // The identifier is taken whole, as sent; bytes the response did not carry are zero.
    std::memcpy(user, resp + 1, ORV_USER_ID_LEN);
    orv::derive_password(resp + 1, alphabet, password);
    disconnect_ipmi(fd);
    return 0;
  } catch (...) {
    return -1;
  }
}
