// The virtual controller's login account: the 8 user bytes it hands out over IPMI and the
// password it accepts for them, derived on the controller's side.
//
// Scenario keys (in [orv], or in a [node] section for that node's own account):
//   user = TEXT        up to 8 characters, padded with zero bytes
//   user_hex = HEX     exactly 16 hex digits (any byte values, zero bytes too)
// Without either, the account's user is "orvadmin". The derivation alphabet is
// [orv] password_alphabet, else password_alphabet of /etc/cim/nuv/orv.conf.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "scenario.h"

namespace orvsim {

inline constexpr char kDefaultUser[] = "orvadmin";
inline constexpr char kLabSettingsFile[] = "/etc/cim/nuv/orv.conf";

struct Account {
  bool ok = false;
  std::string error;                    // why, when !ok
  std::array<uint8_t, 8> user_bytes{};  // as sent over IPMI
  std::string user;                     // the bytes up to the first zero byte
  std::string password;                 // 8 characters
};

// The account of the scenario's node (index among its [node] sections); a node without
// its own user, or an index without a [node] section, has the [orv] account.
Account account_for_node(const Scenario& scenario, int node);

// The 8 user bytes a section gives, or the fallback when it gives none; false (with
// *error) on a malformed value.
bool section_user_bytes(const Section* section, const std::array<uint8_t, 8>& fallback,
                        std::array<uint8_t, 8>* out, std::string* error);

// The alphabet shared with the host, or nullopt (with *error).
std::optional<std::string> scenario_alphabet(const Scenario& scenario, std::string* error);

// The controller's derivation of the password for 8 user bytes.
std::string derive_controller_password(const std::array<uint8_t, 8>& user,
                                       const std::string& alphabet);

}  // namespace orvsim
