// The store: where fetched files land and the only place files are removed from. Names come
// from requests, so every step below the store is taken with openat and no link is followed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "filetransfer.h"

namespace filetransfer {

namespace {

std::vector<std::string> split(const std::string& rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) out.push_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

void say(std::string* why, const std::string& text) {
  if (why) *why = text;
}

// The store itself, made when missing; it must be a real directory.
int open_store(bool create, std::string* why) {
  if (create && mkdir(kStore, 0755) != 0 && errno != EEXIST) {
    say(why, std::string("cannot make ") + kStore + ": " + std::strerror(errno));
    return -1;
  }
  int fd = open(kStore, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) say(why, std::string("cannot open ") + kStore + ": " + std::strerror(errno));
  return fd;
}

// Walks to the directory holding the last segment of rel; returns its descriptor, or -answer.
int open_parent(const std::vector<std::string>& segs, bool create, std::string* why) {
  int dfd = open_store(create, why);
  if (dfd < 0) return -static_cast<int>(kFailed);
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    if (create && mkdirat(dfd, segs[i].c_str(), 0755) != 0 && errno != EEXIST) {
      int e = errno;
      say(why, "cannot make " + segs[i] + ": " + std::strerror(e));
      close(dfd);
      return -static_cast<int>(e == ENOSPC || e == EDQUOT ? kNoSpace : kFailed);
    }
    int next = openat(dfd, segs[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int e = errno;
    close(dfd);
    if (next < 0) {
      if (e == ENOENT) {
        say(why, "no such file");
        return -static_cast<int>(kFailed);
      }
      say(why, segs[i] + " in the store is " +
                   (e == ELOOP || e == ENOTDIR ? "a link or not a directory" : std::strerror(e)));
      return -static_cast<int>(e == ELOOP || e == ENOTDIR ? kInvalid : kFailed);
    }
    dfd = next;
  }
  return dfd;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

bool store_name(const std::string& path, std::string& rel, std::string* why) {
  if (path.size() > 4096) {
    say(why, "name too long");
    return false;
  }
  for (unsigned char c : path) {
    if (is_control(c)) {
      say(why, "control character in the name");
      return false;
    }
  }
  std::vector<std::string> segs = split(path);
  if (segs.empty()) {
    say(why, "no file name");
    return false;
  }
  if (segs.size() > 16) {
    say(why, "too many directory levels");
    return false;
  }
  rel.clear();
  for (const auto& s : segs) {
    if (s == "." || s == "..") {
      say(why, "\"" + s + "\" in the name");
      return false;
    }
    if (s.size() > 255) {
      say(why, "name segment too long");
      return false;
    }
    if (!rel.empty()) rel += '/';
    rel += s;
  }
  return true;
}

std::string store_uri(const std::string& rel) {
  return std::string("file://") + kStore + "/" + rel;
}

uint32_t land(const std::string& rel, const std::function<uint32_t(int fd)>& fill,
              std::string* why) {
  std::vector<std::string> segs = split(rel);
  if (segs.empty()) {
    say(why, "no file name");
    return kInvalid;
  }
  int dfd = open_parent(segs, true, why);
  if (dfd < 0) return static_cast<uint32_t>(-dfd);
  const std::string& leaf = segs.back();
  // The partial file's name is unique per process and transfer.
  static std::atomic<unsigned> seq{0};
  std::string part = ".part-" + std::to_string(getpid()) + "-" + std::to_string(++seq);
  int fd = openat(dfd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    say(why, std::string("cannot create a file in the store: ") + std::strerror(e));
    close(dfd);
    return e == ENOSPC || e == EDQUOT ? kNoSpace : kFailed;
  }
  uint32_t answer = fill(fd);
  if (answer == kOk && fsync(fd) != 0) {
    answer = errno == ENOSPC || errno == EDQUOT ? kNoSpace : kFailed;
    say(why, std::string("cannot write the file: ") + std::strerror(errno));
  }
  if (close(fd) != 0 && answer == kOk) {
    answer = errno == ENOSPC || errno == EDQUOT ? kNoSpace : kFailed;
    say(why, std::string("cannot write the file: ") + std::strerror(errno));
  }
  if (answer == kOk) {
    // A link or file of that name is replaced itself (rename does not follow it); a directory
    // stays and the transfer fails.
    if (renameat(dfd, part.c_str(), dfd, leaf.c_str()) != 0) {
      say(why, leaf + " cannot take the file: " + std::strerror(errno));
      answer = kFailed;
    }
  }
  if (answer != kOk) unlinkat(dfd, part.c_str(), 0);
  close(dfd);
  return answer;
}

uint32_t remove_stored(const std::string& file_uri, std::string* why) {
  const std::string scheme = "file://";
  const std::string root = std::string(kStore) + "/";
  if (file_uri.compare(0, scheme.size(), scheme) != 0) {
    say(why, "not a file:// URI");
    return kInvalid;
  }
  std::string path = file_uri.substr(scheme.size());
  if (path.compare(0, root.size(), root) != 0) {
    say(why, std::string("outside the store ") + kStore);
    return kInvalid;
  }
  std::string rel;
  if (!store_name(path.substr(root.size()), rel, why)) return kInvalid;
  std::vector<std::string> segs = split(rel);
  int dfd = open_parent(segs, false, why);
  if (dfd < 0) return static_cast<uint32_t>(-dfd);
  const std::string& leaf = segs.back();
  struct stat st;
  uint32_t answer = kOk;
  if (fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    say(why, "no such file");
    answer = kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    say(why, leaf + (S_ISLNK(st.st_mode) ? " is a link" : " is not a regular file"));
    answer = kInvalid;
  } else if (unlinkat(dfd, leaf.c_str(), 0) != 0) {
    say(why, std::string("cannot remove: ") + std::strerror(errno));
    answer = kFailed;
  }
  close(dfd);
  // Directories the file leaves empty go as well (up to the store).
  if (answer == kOk) {
    for (size_t n = segs.size() - 1; n > 0; --n) {
      std::vector<std::string> dir(segs.begin(), segs.begin() + static_cast<long>(n));
      int pfd = open_parent(dir, false, nullptr);
      if (pfd < 0) break;
      bool gone = unlinkat(pfd, dir.back().c_str(), AT_REMOVEDIR) == 0;
      close(pfd);
      if (!gone) break;
    }
  }
  return answer;
}

}  // namespace filetransfer
