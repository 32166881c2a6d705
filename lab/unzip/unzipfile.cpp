// libunzipfile.so: Minizip(archive, destination) unpacks a ZIP archive below a directory.
//
// The archive is outside input. Before anything is written, every member is checked: its
// name must be a relative path without ".." components, backslashes or control characters
// ("." components are dropped); it must be a plain file or a directory (a link member is refused);
// and the declared sizes of all members together must stay below the limit (see max_total_bytes).
// While unpacking, every directory on the way is opened without following links, so a
// link already in the destination cannot carry a member out of it either, and the bytes
// actually written are counted against the same limit. Any failure removes what this
// call created and answers non-zero; the destination itself is created when missing.
//
// Results: 0 unpacked; 1 bad arguments; 2 the archive cannot be opened or read (missing,
// truncated, corrupt, bad CRC); 3 a member name or type is refused; 4 too large;
// 5 the destination cannot be created or written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unzip.h"
#include "unzipfile.h"

namespace {

enum Result { kOk = 0, kBadArgs = 1, kBadArchive = 2, kBadMember = 3, kTooLarge = 4, kNoDest = 5 };

// Upper bound for the unpacked size of one archive. The lab's environment variable
// UNZIP_MAX_BYTES lowers (or raises) it, so tests need no gigabyte archives.
unsigned long long max_total_bytes() {
  unsigned long long limit = 1ull << 30;
  if (const char* env = std::getenv("UNZIP_MAX_BYTES")) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(env, &end, 10);
    if (end != env && *end == '\0') limit = v;
  }
  return limit;
}
constexpr unsigned long kMaxMembers = 100000;
constexpr size_t kMaxName = 4096;

void say(const char* archive, const char* what, const char* name = nullptr) {
  std::fprintf(stderr, "Minizip: %s: %s%s%s\n", archive, what, name ? ": " : "", name ? name : "");
}

struct Member {
  std::vector<std::string> parts;  // path components
  bool is_dir = false;
  unsigned long long size = 0;
};

// Splits a member name into its components; false for a name that could land anywhere
// but below the destination.
bool split_name(const std::string& name, Member& m) {
  if (name.empty() || name.size() > kMaxName || name[0] == '/') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  m.is_dir = name.back() == '/';
  size_t start = 0;
  while (start < name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") m.parts.push_back(part);
    start = slash + 1;
  }
  return !m.parts.empty();
}

// A link or special file by the Unix mode bits that archivers keep in the high half of the
// external attributes (zero when the archive carries none).
bool is_link_or_special(const unz_file_info64& info) {
  unsigned mode = (info.external_fa >> 16) & 0xffff;
  unsigned type = mode & S_IFMT;
  return type != 0 && type != S_IFREG && type != S_IFDIR;
}

bool make_dirs(const std::string& path) {
  std::string cur;
  size_t start = 0;
  if (!path.empty() && path[0] == '/') cur = "/";
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) {
      cur += path.substr(start, slash - start);
      if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
      cur += "/";
    }
    start = slash + 1;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What one call created below the destination, removed again when the call fails.
struct Created {
  int root = -1;
  std::vector<std::string> files, dirs;  // relative paths, in creation order
  void undo() {
    for (auto it = files.rbegin(); it != files.rend(); ++it) unlinkat(root, it->c_str(), 0);
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it)
      unlinkat(root, it->c_str(), AT_REMOVEDIR);
  }
};

// Opens (creating where missing) the directories parts[0..n) below root, never following a
// link. Returns the fd of the last one, or -1.
int open_dirs(Created& made, const std::vector<std::string>& parts, size_t n) {
  int fd = dup(made.root);
  std::string rel;
  for (size_t i = 0; i < n && fd >= 0; ++i) {
    rel += (i ? "/" : "") + parts[i];
    int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(fd, parts[i].c_str(), 0755) == 0) made.dirs.push_back(rel);
      next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    close(fd);
    fd = next;
  }
  return fd;
}

int unpack_current(unzFile uf, Created& made, const Member& m, unsigned long long& budget,
                   const char* archive, const std::string& name) {
  int dir = open_dirs(made, m.parts, m.is_dir ? m.parts.size() : m.parts.size() - 1);
  if (dir < 0) {
    say(archive, "cannot create the member's directory (or it is a link)", name.c_str());
    return kNoDest;
  }
  if (m.is_dir) {
    close(dir);
    return kOk;
  }
  const std::string& leaf = m.parts.back();
  bool existed = faccessat(dir, leaf.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  int out = openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  close(dir);
  if (out < 0) {
    say(archive, "cannot write the member (or it is a link)", name.c_str());
    return kNoDest;
  }
  if (!existed) {
    std::string rel;
    for (const auto& p : m.parts) rel += (rel.empty() ? "" : "/") + p;
    made.files.push_back(rel);
  }
  int rc = kOk;
  if (unzOpenCurrentFile(uf) != UNZ_OK) {
    close(out);
    say(archive, "cannot read the member", name.c_str());
    return kBadArchive;
  }
  char buf[64 * 1024];
  unsigned long long written = 0;
  for (;;) {
    int n = unzReadCurrentFile(uf, buf, sizeof buf);
    if (n < 0) {
      say(archive, "corrupt member data", name.c_str());
      rc = kBadArchive;
      break;
    }
    if (n == 0) break;
    written += static_cast<unsigned>(n);
    if (written > m.size || static_cast<unsigned>(n) > budget) {
      say(archive, "member larger than declared or than the limit", name.c_str());
      rc = kTooLarge;
      break;
    }
    budget -= static_cast<unsigned>(n);
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      say(archive, "write failed", name.c_str());
      rc = kNoDest;
      break;
    }
  }
  // Closing checks the CRC once the whole member was read.
  int closed = unzCloseCurrentFile(uf);
  if (rc == kOk && closed != UNZ_OK) {
    say(archive, "member fails its CRC check", name.c_str());
    rc = kBadArchive;
  }
  if (close(out) != 0 && rc == kOk) rc = kNoDest;
  return rc;
}

int unpack(const char* archive, const char* dest) {
  unzFile uf = unzOpen64(archive);
  if (!uf) {
    say(archive, "not a readable ZIP archive");
    return kBadArchive;
  }
  int rc = kOk;
  std::vector<Member> members;
  unsigned long long total = 0, limit = max_total_bytes();

  // First pass: names, types and declared sizes; nothing is written yet.
  unz_global_info64 gi;
  if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK || gi.number_entry > kMaxMembers) rc = kBadArchive;
  int step = rc == kOk ? unzGoToFirstFile(uf) : UNZ_OK;
  while (rc == kOk && step == UNZ_OK) {
    unz_file_info64 info;
    char name[kMaxName + 1];
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename > kMaxName) {
      say(archive, "bad member entry");
      rc = kBadArchive;
      break;
    }
    Member m;
    if (!split_name(name, m) || is_link_or_special(info)) {
      say(archive, "refused member", name);
      rc = kBadMember;
      break;
    }
    m.size = info.uncompressed_size;
    total += m.size;
    if (m.size > limit || total > limit) {
      say(archive, "archive unpacks to more than the limit");
      rc = kTooLarge;
      break;
    }
    members.push_back(std::move(m));
    step = unzGoToNextFile(uf);
  }
  if (rc == kOk && step != UNZ_END_OF_LIST_OF_FILE) {
    say(archive, "truncated or corrupt central directory");
    rc = kBadArchive;
  }
  if (rc == kOk && members.size() != gi.number_entry) rc = kBadArchive;

  Created made;
  if (rc == kOk) {
    if (!make_dirs(dest) || (made.root = open(dest, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
      say(archive, "cannot create the destination", dest);
      rc = kNoDest;
    }
  }
  // Second pass: unpack in archive order.
  unsigned long long budget = limit;
  size_t i = 0;
  step = rc == kOk ? unzGoToFirstFile(uf) : UNZ_OK;
  while (rc == kOk && step == UNZ_OK && i < members.size()) {
    char name[kMaxName + 1];
    unz_file_info64 info;
    unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    rc = unpack_current(uf, made, members[i++], budget, archive, name);
    if (rc == kOk) step = unzGoToNextFile(uf);
  }
  if (rc != kOk && made.root >= 0) made.undo();
  if (made.root >= 0) close(made.root);
  unzClose(uf);
  return rc;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Minizip(const char* archive,
                                                              const char* dest) {
  if (!archive || !dest || !*archive || !*dest) return kBadArgs;
  return unpack(archive, dest);
}
