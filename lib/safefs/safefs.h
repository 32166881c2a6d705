// Operations on fixed paths in directories that other local accounts may write (/tmp,
// /var/tmp): nothing another user plants there (a symbolic or hard link, a file or a
// directory of theirs) may steer what this process writes, reads or removes.
//
// The rules:
//   - a trusted base ("/tmp", "/var/tmp", "/etc/cim/nuv") is the system's own directory:
//     owned by root (the effective uid) and, when others may write it, sticky;
//   - the last component of a file path is never followed when it is a link, and a file is
//     used only when it is a regular file of ours with one link;
//   - directories below a base are made and opened one level at a time, each level a
//     directory of ours that neither group nor others may write. Once every level has been
//     checked this way the plain path is stable (nobody else can rename or replace an entry
//     of ours in a sticky or private directory), so it may be handed to a library that takes
//     a path;
//   - trees are removed relative to their checked parent's descriptor, never through a path
//     a link could redirect and never through a shell.
//
// Every call that can fail takes `why`: on failure or refusal it returns false or an empty
// Fd and puts there a short reason for the log, such as "/tmp/x: is a symbolic link".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace safefs {

// Owner of a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

enum class Write { append, truncate };

// A trusted system directory, opened normally (links followed).
Fd open_dir(const std::string& path, std::string* why);

// A log or record file opened for writing, created with `perm` when missing. The parent
// directory is opened with open_dir.
Fd open_write(const std::string& path, Write how, mode_t perm, std::string* why);
Fd open_write_at(int dirfd, const std::string& name, Write how, mode_t perm, std::string* why);

// The same checks, for reading: a record another user planted or linked is refused.
Fd open_read(const std::string& path, std::string* why);
Fd open_read_at(int dirfd, const std::string& name, std::string* why);

// Whether a flag file counts: true when it is a regular file of ours with one link
// (lstat: a link is never followed). Missing: false with `why` left empty; present but
// another account's, a link or another kind of file: false with the reason in `why`.
bool flag_present(const std::string& path, std::string* why);

// Writes `data` to a fresh temporary file in the same directory, checks every write, syncs
// and closes it (checked) and renames it over the name, then syncs the directory. On any
// failure the old file stays whole and the temporary file is removed.
bool replace_file(const std::string& path, std::string_view data, mode_t perm, std::string* why);
bool replace_file_at(int dirfd, const std::string& name, std::string_view data, mode_t perm,
                     std::string* why);

// Renames the file that `fd` has open, at `path`, to `kept` in the same directory (a plain
// name), replacing a file or link there; a directory at `kept` is not replaced. Refused when
// `path` no longer names the file of `fd` (someone removed or replaced it).
bool rename_open_file(int fd, const std::string& path, const std::string& kept, std::string* why);

// Makes the levels of `rel` ("NUV/Kolta/Package") below the trusted `base` one at a time,
// each with `perm` (group and others never get write). A level someone else made (another
// owner, a link, a file, group- or other-writable) is taken over: removed without following
// links, relative to its checked parent, and made anew; a level that cannot be taken over
// after a few tries is refused. Returns the last level's descriptor.
Fd make_dirs(const std::string& base, const std::string& rel, mode_t perm, std::string* why);
Fd make_dirs_at(int dirfd, const std::string& rel, mode_t perm, std::string* why);

// Opens the existing levels of `rel` below `base` with the same checks; makes and takes over
// nothing. An empty `rel` opens the base itself.
Fd open_dirs(const std::string& base, const std::string& rel, std::string* why);

// Removes the last level of `rel` (a file, a link or a whole tree) below `base`; the levels
// before it are opened as open_dirs does. Missing (the entry or a level before it) is
// success.
bool remove_tree(const std::string& base, const std::string& rel, std::string* why);
// When the removal fails, *file_failed (if given) tells whether what could not go was a
// file or link rather than a directory.
bool remove_tree_at(int dirfd, const std::string& name, std::string* why,
                    bool* file_failed = nullptr);

// Removes everything inside the open directory.
bool empty_dir(int dirfd, std::string* why);

// Splits an absolute path into its directory and last component ("/tmp/a" -> "/tmp", "a").
// False for a path without a directory or a last component.
bool split_path(const std::string& path, std::string* dir, std::string* name);

}  // namespace safefs
