// Fetching with libcurl: TFTP, and SFTP with key login and the host key checked against the
// lab's known-hosts file.

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "filetransfer.h"

namespace filetransfer {

namespace {

void say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, which, &v, flags) != CURLUE_OK || !v) return "";
  std::string s = v;
  curl_free(v);
  return s;
}

// Parses uri for the method's scheme (dot segments kept, so that the name check sees them);
// gives the parsed URL without any user or password.
Url parse(const std::string& uri, bool tftp, std::string* why) {
  Url u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, uri.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
    say(why, "not a URI");
    return nullptr;
  }
  std::string scheme = part(u.get(), CURLUPART_SCHEME);
  if (scheme != (tftp ? "tftp" : "sftp")) {
    say(why, std::string("not a ") + (tftp ? "tftp" : "sftp") + ":// URI");
    return nullptr;
  }
  if (part(u.get(), CURLUPART_HOST).empty()) {
    say(why, "no host");
    return nullptr;
  }
  // The login is the lab's, never the request's.
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return u;
}

struct Sink {
  int fd;
  int error = 0;
};

size_t write_out(char* data, size_t size, size_t n, void* arg) {
  auto* sink = static_cast<Sink*>(arg);
  size_t total = size * n, done = 0;
  while (done < total) {
    ssize_t w = write(sink->fd, data + done, total - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->error = w < 0 ? errno : EIO;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return total;
}

// Only a host key that the known-hosts file names for this host is taken.
int check_host_key(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void*) {
  return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

bool readable(const std::string& path) { return !path.empty() && access(path.c_str(), R_OK) == 0; }

}  // namespace

uint32_t check_source(const std::string& uri, bool tftp, std::string& rel, std::string* why) {
  if (uri.empty()) {
    say(why, "no SourceURI");
    return kInvalid;
  }
  // A NUL in the name would cut it short: refused before decoding.
  for (size_t i = 0; i + 2 < uri.size(); ++i)
    if (uri[i] == '%' && uri[i + 1] == '0' && uri[i + 2] == '0') {
      say(why, "NUL in the name");
      return kInvalid;
    }
  Url u = parse(uri, tftp, why);
  if (!u) return kInvalid;
  std::string path = part(u.get(), CURLUPART_PATH, CURLU_URLDECODE);
  if (!store_name(path, rel, why)) return kInvalid;
  return kOk;
}

uint32_t fetch(const std::string& uri, bool tftp, int block_size, const Settings& settings, int fd,
               std::string* why) {
  Url u = parse(uri, tftp, why);
  if (!u) return kInvalid;
  std::string url = part(u.get(), CURLUPART_URL);
  if (!tftp) {
    if (settings.sftp_user.empty() || !readable(settings.sftp_key) ||
        !readable(settings.sftp_known_hosts)) {
      say(why, "the lab settings lack a readable sftp_user, sftp_key or sftp_known_hosts");
      return kFailed;
    }
  }
  CURL* c = curl_easy_init();
  if (!c) {
    say(why, "curl_easy_init failed");
    return kFailed;
  }
  Sink sink{fd};
  char err[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, tftp ? "tftp" : "sftp");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_out);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, settings.timeout_s);
  std::string pub = settings.sftp_key + ".pub";
  if (tftp) {
    if (block_size >= 8 && block_size <= 65464)
      curl_easy_setopt(c, CURLOPT_TFTP_BLKSIZE, static_cast<long>(block_size));
  } else {
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.sftp_user.c_str());
    curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
    curl_easy_setopt(c, CURLOPT_SSH_PRIVATE_KEYFILE, settings.sftp_key.c_str());
    if (readable(pub)) curl_easy_setopt(c, CURLOPT_SSH_PUBLIC_KEYFILE, pub.c_str());
    curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, settings.sftp_known_hosts.c_str());
    curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, check_host_key);
  }
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  if (rc == CURLE_OK) return kOk;
  say(why, std::string(curl_easy_strerror(rc)) + (err[0] ? std::string(": ") + err : ""));
  if (rc == CURLE_WRITE_ERROR && (sink.error == ENOSPC || sink.error == EDQUOT)) {
    say(why, "no space left in the store");
    return kNoSpace;
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return kTimeout;
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) return kInvalid;
  return kFailed;
}

}  // namespace filetransfer
