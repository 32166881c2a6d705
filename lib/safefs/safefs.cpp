#include "safefs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace safefs {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

// How many times a level someone else made is taken over before it is refused.
constexpr int kTakeOverTries = 4;

bool fail(std::string* why, const std::string& what, const std::string& reason) {
  if (why) *why = what + ": " + reason;
  return false;
}

bool fail_errno(std::string* why, const std::string& what, int err) {
  return fail(why, what, std::strerror(err));
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The levels of a relative path; false when one of them is "." or "..".
bool levels_of(const std::string& rel, std::vector<std::string>* out) {
  size_t i = 0;
  while (i < rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string::npos) j = rel.size();
    if (j > i) {
      std::string level = rel.substr(i, j - i);
      if (level == "." || level == "..") return false;
      out->push_back(level);
    }
    i = j + 1;
  }
  return true;
}

// Why a directory is not one of ours that nobody else may change, or "" when it is.
std::string foreign_dir(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  if (st.st_uid != geteuid()) return "owned by uid " + std::to_string(st.st_uid);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  return "";
}

// Why a file is not a regular file of ours with one link, or "" when it is.
std::string foreign_file(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != geteuid()) return "owned by uid " + std::to_string(st.st_uid);
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " links";
  return "";
}

// Why opening `name` below `dirfd` without following a link failed with `err`.
std::string open_failure(int dirfd, const std::string& name, int err) {
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) &&
      ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return "is a symbolic link";
  if (err == ELOOP) return "is a symbolic link";
  if (err == ENOTDIR) return "is not a directory";
  if (err == ENXIO) return "is not a regular file";
  return std::strerror(err);
}

enum class Level { ok, missing, refused };

// Opens one existing directory level below `dirfd` without following a link and checks it.
Level open_level(int dirfd, const std::string& name, const std::string& shown, Fd* out,
                 std::string* why) {
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ENOENT) {
      fail(why, shown, "does not exist");
      return Level::missing;
    }
    fail(why, shown, open_failure(dirfd, name, err));
    return Level::refused;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail_errno(why, shown, errno);
    return Level::refused;
  }
  std::string bad = foreign_dir(st);
  if (!bad.empty()) {
    fail(why, shown, bad);
    return Level::refused;
  }
  *out = std::move(fd);
  return Level::ok;
}

Fd open_file_at(int dirfd, const std::string& name, int flags, mode_t perm,
                const std::string& shown, std::string* why) {
  if (!plain_name(name)) {
    fail(why, shown, "is not a plain file name");
    return Fd();
  }
  // O_NONBLOCK keeps a planted FIFO from blocking the open; it is cleared once the file
  // is known to be a regular file. A truncation waits for the checks, so a planted hard
  // link to a file of ours is not emptied before it is refused.
  Fd fd(::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, perm));
  if (!fd) {
    fail(why, shown, open_failure(dirfd, name, errno));
    return Fd();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail_errno(why, shown, errno);
    return Fd();
  }
  std::string bad = foreign_file(st);
  if (!bad.empty()) {
    fail(why, shown, bad);
    return Fd();
  }
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    fail_errno(why, shown, errno);
    return Fd();
  }
  return fd;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The first entry of the open directory other than "." and "..", or "" when it is empty.
bool first_entry(int dirfd, std::string* name, std::string* why) {
  int d = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return fail_errno(why, "directory", errno);
  DIR* dir = ::fdopendir(d);
  if (!dir) {
    int err = errno;
    ::close(d);
    return fail_errno(why, "directory", err);
  }
  name->clear();
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    *name = e->d_name;
    break;
  }
  int err = errno;
  ::closedir(dir);
  if (name->empty() && err != 0) return fail_errno(why, "directory", err);
  return true;
}

// Empties the directory `top` (taken over) without following a link and without holding a
// descriptor per level, so a tree as deep as the file system allows fits in any limit of
// open files. Going back up is checked against the recorded parent, so a directory moved
// while it is being emptied ends the walk instead of steering it elsewhere. A failure to
// remove a file or link sets *file_failed.
bool empty_tree(Fd top, const std::string& shown, std::string* why, bool* file_failed) {
  struct Visit {
    dev_t dev;
    ino_t ino;
    std::string name;  // in its parent
  };
  struct stat st;
  if (::fstat(top.get(), &st) != 0) return fail_errno(why, shown, errno);
  std::vector<Visit> path{{st.st_dev, st.st_ino, ""}};
  Fd cur = std::move(top);
  std::string entry;
  for (;;) {
    if (!first_entry(cur.get(), &entry, why)) return false;
    if (entry.empty()) {
      if (path.size() == 1) return true;
      Visit done = path.back();
      path.pop_back();
      Fd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!up || ::fstat(up.get(), &st) != 0) return fail_errno(why, shown, errno);
      if (st.st_dev != path.back().dev || st.st_ino != path.back().ino)
        return fail(why, shown, "moved while it was being removed");
      cur = std::move(up);
      if (::unlinkat(cur.get(), done.name.c_str(), AT_REMOVEDIR) != 0)
        return fail_errno(why, shown + ": " + done.name, errno);
      continue;
    }
    if (::fstatat(cur.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail_errno(why, shown + ": " + entry, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(cur.get(), entry.c_str(), 0) != 0 && errno != ENOENT) {
        if (file_failed) *file_failed = true;
        return fail_errno(why, shown + ": " + entry, errno);
      }
      continue;
    }
    Fd down(::openat(cur.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!down) {
      // Replaced by something else since it was looked at: look again.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
      return fail_errno(why, shown + ": " + entry, errno);
    }
    if (::fstat(down.get(), &st) != 0) return fail_errno(why, shown + ": " + entry, errno);
    path.push_back({st.st_dev, st.st_ino, entry});
    cur = std::move(down);
  }
}

bool remove_entry(int dirfd, const std::string& name, const std::string& shown, std::string* why,
                  bool* file_failed = nullptr) {
  if (!plain_name(name)) return fail(why, shown, "is not a plain file name");
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? true : fail_errno(why, shown, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      if (file_failed) *file_failed = true;
      return fail_errno(why, shown, errno);
    }
    return true;
  }
  Fd top(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) {
    if (errno == ENOENT) return true;
    return fail(why, shown, open_failure(dirfd, name, errno));
  }
  if (!empty_tree(std::move(top), shown, why, file_failed)) return false;
  if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return fail_errno(why, shown, errno);
  return true;
}

Fd make_levels(int dirfd, const std::string& base_shown, const std::string& rel, mode_t perm,
               std::string* why) {
  std::vector<std::string> levels;
  if (!levels_of(rel, &levels) || levels.empty()) {
    fail(why, join(base_shown, rel), "is not a plain relative path");
    return Fd();
  }
  perm &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
  Fd cur(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur) {
    fail_errno(why, base_shown, errno);
    return Fd();
  }
  std::string shown = base_shown;
  for (const std::string& name : levels) {
    shown = join(shown, name);
    Fd next;
    for (int attempt = 0;; ++attempt) {
      if (::mkdirat(cur.get(), name.c_str(), perm) != 0 && errno != EEXIST) {
        fail_errno(why, shown, errno);
        return Fd();
      }
      Level got = open_level(cur.get(), name, shown, &next, why);
      if (got == Level::ok) break;
      if (attempt + 1 >= kTakeOverTries) return Fd();
      // Someone else's: it goes, and the level is made anew.
      std::string removal;
      if (!remove_entry(cur.get(), name, shown, &removal)) {
        if (why) *why += " (taking it over failed: " + removal + ")";
        return Fd();
      }
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

bool split_path(const std::string& path, std::string* dir, std::string* name) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || slash + 1 >= p.size()) return false;
  *dir = slash == 0 ? "/" : p.substr(0, slash);
  *name = p.substr(slash + 1);
  return true;
}

Fd open_dir(const std::string& path, std::string* why) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    fail(why, path, std::strerror(errno));
    return Fd();
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    fail_errno(why, path, errno);
    return Fd();
  }
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    fail(why, path, "owned by uid " + std::to_string(st.st_uid));
    return Fd();
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    fail(why, path, "writable by others and not sticky");
    return Fd();
  }
  return fd;
}

static Fd open_for_write(int dirfd, const std::string& name, Write how, mode_t perm,
                         const std::string& shown, std::string* why) {
  int flags = O_WRONLY | O_CREAT | (how == Write::append ? O_APPEND : 0);
  Fd fd = open_file_at(dirfd, name, flags, perm, shown, why);
  if (fd && how == Write::truncate && ::ftruncate(fd.get(), 0) != 0) {
    fail_errno(why, shown, errno);
    return Fd();
  }
  return fd;
}

Fd open_write_at(int dirfd, const std::string& name, Write how, mode_t perm, std::string* why) {
  return open_for_write(dirfd, name, how, perm, name, why);
}

// The trusted directory that holds the file `path`, and the file's name in it.
static Fd open_parent(const std::string& path, std::string* name, std::string* why) {
  std::string dir;
  if (!split_path(path, &dir, name)) {
    fail(why, path, "is not an absolute file path");
    return Fd();
  }
  return open_dir(dir, why);
}

Fd open_write(const std::string& path, Write how, mode_t perm, std::string* why) {
  std::string name;
  Fd d = open_parent(path, &name, why);
  if (!d) return Fd();
  return open_for_write(d.get(), name, how, perm, path, why);
}

Fd open_read_at(int dirfd, const std::string& name, std::string* why) {
  return open_file_at(dirfd, name, O_RDONLY, 0, name, why);
}

Fd open_read(const std::string& path, std::string* why) {
  std::string name;
  Fd d = open_parent(path, &name, why);
  if (!d) return Fd();
  return open_file_at(d.get(), name, O_RDONLY, 0, path, why);
}

bool flag_present(const std::string& path, std::string* why) {
  std::string name;
  Fd d = open_parent(path, &name, why);
  if (!d) return false;
  struct stat st;
  if (::fstatat(d.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      if (why) why->clear();
      return false;
    }
    return fail_errno(why, path, errno);
  }
  if (S_ISLNK(st.st_mode)) return fail(why, path, "is a symbolic link");
  std::string bad = foreign_file(st);
  return bad.empty() || fail(why, path, bad);
}

static bool replace_in(int dirfd, const std::string& name, std::string_view data, mode_t perm,
                       const std::string& shown, std::string* why) {
  if (!plain_name(name)) return fail(why, shown, "is not a plain file name");
  static unsigned counter = 0;
  std::string tmp;
  Fd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    tmp = "." + name + "." + std::to_string(::getpid()) + "." +
          std::to_string(__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED)) + "." +
          std::to_string(now.tv_nsec);
    fd.reset(
        ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (!fd && errno != EEXIST) return fail_errno(why, shown, errno);
  }
  if (!fd) return fail(why, shown, "no free temporary name");
  int err = 0;
  if (::fchmod(fd.get(), perm) != 0 || !write_all(fd.get(), data) || ::fsync(fd.get()) != 0)
    err = errno;
  int raw = fd.release();
  if (::close(raw) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return fail_errno(why, shown, err);
  }
  ::fsync(dirfd);
  return true;
}

bool replace_file_at(int dirfd, const std::string& name, std::string_view data, mode_t perm,
                     std::string* why) {
  return replace_in(dirfd, name, data, perm, name, why);
}

bool replace_file(const std::string& path, std::string_view data, mode_t perm, std::string* why) {
  std::string name;
  Fd d = open_parent(path, &name, why);
  if (!d) return false;
  return replace_in(d.get(), name, data, perm, path, why);
}

bool rename_open_file(int fd, const std::string& path, const std::string& kept, std::string* why) {
  std::string name;
  if (!plain_name(kept)) return fail(why, kept, "is not a plain name");
  Fd d = open_parent(path, &name, why);
  if (!d) return false;
  struct stat open_st, named_st;
  if (::fstat(fd, &open_st) != 0) return fail_errno(why, path, errno);
  if (::fstatat(d.get(), name.c_str(), &named_st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail_errno(why, path, errno);
  if (named_st.st_dev != open_st.st_dev || named_st.st_ino != open_st.st_ino)
    return fail(why, path, "is no longer the file written");
  if (::renameat(d.get(), name.c_str(), d.get(), kept.c_str()) != 0) {
    std::string dir, ignored;
    split_path(path, &dir, &ignored);
    return fail_errno(why, join(dir, kept), errno);
  }
  return true;
}

Fd make_dirs_at(int dirfd, const std::string& rel, mode_t perm, std::string* why) {
  return make_levels(dirfd, "", rel, perm, why);
}

Fd make_dirs(const std::string& base, const std::string& rel, mode_t perm, std::string* why) {
  Fd b = open_dir(base, why);
  if (!b) return Fd();
  return make_levels(b.get(), base, rel, perm, why);
}

Fd open_dirs(const std::string& base, const std::string& rel, std::string* why) {
  std::vector<std::string> levels;
  if (!levels_of(rel, &levels)) {
    fail(why, join(base, rel), "is not a plain relative path");
    return Fd();
  }
  Fd cur = open_dir(base, why);
  std::string shown = base;
  for (const std::string& name : levels) {
    if (!cur) return Fd();
    shown = join(shown, name);
    Fd next;
    if (open_level(cur.get(), name, shown, &next, why) != Level::ok) return Fd();
    cur = std::move(next);
  }
  return cur;
}

bool remove_tree_at(int dirfd, const std::string& name, std::string* why, bool* file_failed) {
  if (file_failed) *file_failed = false;
  return remove_entry(dirfd, name, name, why, file_failed);
}

bool remove_tree(const std::string& base, const std::string& rel, std::string* why) {
  std::vector<std::string> levels;
  if (!levels_of(rel, &levels) || levels.empty())
    return fail(why, join(base, rel), "is not a plain relative path");
  Fd cur = open_dir(base, why);
  if (!cur) return false;
  std::string shown = base;
  for (size_t i = 0; i + 1 < levels.size(); ++i) {
    shown = join(shown, levels[i]);
    Fd next;
    Level got = open_level(cur.get(), levels[i], shown, &next, why);
    if (got == Level::missing) return true;
    if (got == Level::refused) return false;
    cur = std::move(next);
  }
  return remove_entry(cur.get(), levels.back(), join(shown, levels.back()), why);
}

bool empty_dir(int dirfd, std::string* why) {
  Fd top(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return fail_errno(why, "directory", errno);
  return empty_tree(std::move(top), "directory", why, nullptr);
}

}  // namespace safefs
