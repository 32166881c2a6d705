// Builds ZIP archives for tests with minizip's writer: plain members, directories, links
// and members with any name, so tests can make exactly the archive a case needs.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "zip.h"

namespace testzip {

struct Entry {
  std::string name;
  std::string data;
  enum Kind { kFile, kDir, kLink } kind = kFile;  // a link's data is its target
};

// Writes the entries in order to path; false when minizip failed.
inline bool write(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zf = zipOpen64(path.c_str(), 0);
  if (!zf) return false;
  bool ok = true;
  for (const Entry& e : entries) {
    zip_fileinfo fi{};
    unsigned mode = e.kind == Entry::kLink  ? (S_IFLNK | 0777)
                    : e.kind == Entry::kDir ? (S_IFDIR | 0755)
                                            : (S_IFREG | 0644);
    fi.external_fa = static_cast<uLong>(mode) << 16;
    const uLong made_by_unix = (3u << 8) | 20;
    ok = ok && zipOpenNewFileInZip4(zf, e.name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr,
                                    Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                    Z_DEFAULT_STRATEGY, nullptr, 0, made_by_unix, 0) == ZIP_OK;
    if (ok && !e.data.empty())
      ok = zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) == ZIP_OK;
    if (ok) ok = zipCloseFileInZip(zf) == ZIP_OK;
  }
  return zipClose(zf, nullptr) == ZIP_OK && ok;
}

}  // namespace testzip
