#include "uri_fetch.h"

#include <curl/curl.h>

namespace orvsim {
namespace {

struct Sink {
  std::string* body;
  std::size_t max;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->body->size() + size * n > sink->max) return 0;
  sink->body->append(data, size * n);
  return size * n;
}

}  // namespace

bool fetch_uri(const std::string& uri, const char* protocols, long timeout_s, std::size_t max_bytes,
               std::string* body, std::string* why) {
  CURL* c = curl_easy_init();
  if (!c) {
    *why = "no transfer handle";
    return false;
  }
  Sink sink{body, max_bytes};
  curl_easy_setopt(c, CURLOPT_URL, uri.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, timeout_s);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc != CURLE_OK) *why = curl_easy_strerror(rc);
  return rc == CURLE_OK;
}

}  // namespace orvsim
