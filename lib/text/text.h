// Small text helpers shared by the libraries, the controller access library, the programs,
// the provider and the lab. ASCII only: no locale is consulted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace txt {

// The blanks of the C locale's isspace(): space, tab, line feed, vertical tab, form feed,
// carriage return. Callers that drop fewer name their own set.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

// s without the characters of blanks at its front, its back, or both.
std::string_view trim_front(std::string_view s, std::string_view blanks = kSpace);
std::string_view trim_back(std::string_view s, std::string_view blanks = kSpace);
std::string_view trim(std::string_view s, std::string_view blanks = kSpace);

// True when a and b are equal but for the case of ASCII letters.
bool iequals(std::string_view a, std::string_view b);
// True when s begins with prefix, ASCII case ignored.
bool istarts_with(std::string_view s, std::string_view prefix);
// s with its ASCII capitals made small.
std::string to_lower(std::string_view s);

// A dotted IPv4 address: four decimal numbers 0..255 of one to three digits, joined by dots,
// and nothing else. parse_ipv4 also gives the address as a number, first part highest.
bool parse_ipv4(std::string_view s, std::uint32_t* value);
inline bool is_ipv4(std::string_view s) { return parse_ipv4(s, nullptr); }

// The first position of p that is not a space, line feed, tab or carriage return; null for
// null.
const char* skip_blank(const char* p);

// s with the password of every URI's userinfo ("scheme://user:password@host...") written
// as "***", for texts that are logged or shown: "sftp://alice:pw@h/f" -> "sftp://alice:***@h/f".
// A userinfo without a password and text that is no URI stay as they are.
std::string mask_uri_passwords(std::string_view s);

// The words of s: the runs of characters that are not in blanks.
std::vector<std::string_view> words(std::string_view s, std::string_view blanks = kSpace);

}  // namespace txt
