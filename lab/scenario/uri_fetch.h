// Fetching what a lab service is pointed at (a firmware image, a bundle's metadata) into
// memory with libcurl, for orvsim and the lab's vendor providers alike.
#pragma once

#include <cstddef>
#include <string>

namespace orvsim {

// Fetches uri over one of the comma-separated curl protocols, at most max_bytes and
// timeout_s seconds; false with *why (curl's text) when it cannot.
bool fetch_uri(const std::string& uri, const char* protocols, long timeout_s, std::size_t max_bytes,
               std::string* body, std::string* why);

}  // namespace orvsim
