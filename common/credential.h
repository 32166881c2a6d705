// The controller's login account: the user identifier comes from the controller over IPMI,
// the password is derived from it on the host with the derivation the controller uses.
//
// The derivation alphabet is a setting shared with the controller (kSetPasswordAlphabet in
// the settings file): 62 characters, the ten digits and the 26 upper-case and 26
// lower-case letters, each once. Without a valid alphabet no password can be derived, and
// the credential query fails, so callers use their fallback account.
//
// Passwords never reach a log, a file or standard output.
#pragma once

#include <cstdint>

#ifdef __cplusplus
#include <string>
#include <string_view>
#endif

// The get-account request.
#define ORV_IPMI_NETFN_OEM_ACCOUNT 0x3A
#define ORV_IPMI_CMD_GET_ACCOUNT 0x64
// Lengths of the user identifier and of the derived password (buffers are one more).
#define ORV_USER_ID_LEN 8
#define ORV_PASSWORD_LEN 8
#define ORV_ALPHABET_LEN 62

#ifdef __cplusplus
extern "C" {
#endif

// Asks the controller behind ipmi_path for its account. user and password are caller
// buffers of 9 bytes, zero-filled; on 0 user holds the 8 identifier bytes as sent and
// password the 8 derived characters. Returns -1 (buffers untouched) when the device
// cannot be opened, the transfer fails, the completion code is not 0, or the derivation
// alphabet is missing or invalid.
int util_get_orv_credential(char* user, char* password, const char* ipmi_path);

// Derives the 8 password characters (no terminator) from the 8 identifier bytes at id.
// idsize and version are part of the interface (the query passes 8 and 0); there is one
// derivation and it always reads 8 bytes. Returns 0, or -1 (pw untouched) when the
// configured alphabet is missing or invalid.
int util_pw_gen(const unsigned char* id, int idsize, char* pw, int version);

#ifdef __cplusplus
}  // extern "C"

namespace orv {

// Checks an alphabet: exactly 62 characters, each a digit or a Latin letter, none twice.
// On failure *why (if given) says what is wrong, without quoting the value.
bool valid_password_alphabet(std::string_view alphabet, std::string* why = nullptr);

// The derivation with an explicit alphabet, which must be valid.
void derive_password(const unsigned char id[ORV_USER_ID_LEN], std::string_view alphabet,
                     char pw[ORV_PASSWORD_LEN]);

}  // namespace orv
#endif
