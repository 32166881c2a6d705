// Package descriptors: the descriptor reader, the priority table and the adapter choice.
//
// Descriptors are read line by line and matched as text. Existing descriptors are written
// for this reader's rules: a property line is only recognised when it is indented, and an
// unindented value line keeps its line end, so its value is cut one character early.
#include "drav_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bounded_copy.h"
#include "drav_status.h"
#include "registry.h"
#include "unique_file.h"

extern "C" {
UpdateFileLocation update_file_location;
}

namespace {

// Longest descriptor line read at once; longer lines are read as several.
constexpr int kLineSize = 1024;

using Line = char[kLineSize];

bool next_line(FILE* f, Line& line) { return std::fgets(line, kLineSize, f) != nullptr; }

// Reads the value line that follows a property line: cleaned and cut to its value.
bool next_value(FILE* f, Line& line) {
  if (!next_line(f, line)) return false;
  trimXMLString(line);
  getXmlTagData(line);
  return true;
}

// Appends text to a field; false (the field unchanged) when it does not fit whole.
template <std::size_t N>
bool append_field(char (&dst)[N], const char* text) {
  std::size_t len = orv::field_len(dst);
  if (len + std::strlen(text) >= N) return false;
  orv::copy_bounded(dst + len, N - len, text);
  return true;
}

int priority_of(const PkgRecord& rec) {
  std::string_view type = orv::field_view(rec.type);
  std::string_view category = orv::field_view(rec.category);
  if (type != "1") return drav::kOrderUnsupported;
  if (category == "ORV" || category == "ORV2") return drav::kOrderOrv;
  if (category == "UEFI") return drav::kOrderUefi;
  if (category == "FPGA") return drav::kOrderFpga;
  return drav::kOrderDefault;
}

// A preReq or coReq array: its values, as long as fewer than five are stored; the rest
// are read past. A property line not followed by "<VALUE.ARRAY>" leaves that line in
// `line` for the recognisers after this one.
void read_prereq_array(FILE* f, PkgRecord& rec, Line& line, bool* eof) {
  debug("find preReq field 2");
  if (!next_line(f, line)) {
    *eof = true;
    return;
  }
  trimXMLString(line);
  if (std::strcmp(line, "<VALUE.ARRAY>") != 0) return;
  while (next_line(f, line)) {
    trimXMLString(line);
    if (std::strcmp(line, "</VALUE.ARRAY>") == 0) return;
    getXmlTagData(line);
    drav::debugf("%s\n", line);
    if (rec.PreReqCount >= 0 && rec.PreReqCount < 5) {
      orv::copy_field(rec.preReq[rec.PreReqCount], line);
      ++rec.PreReqCount;
    }
  }
  *eof = true;
}

// One pass of the recognisers over a line, in their order. A recogniser that takes a
// value reads the value line into `line`; the recognisers after it see that text.
// Returns false at the end of the file.
bool recognise(FILE* f, PkgRecord& rec, Line& line) {
  bool eof = false;
  auto value_into = [&](auto& field) {
    if (next_value(f, line))
      orv::copy_field(field, line);
    else
      eof = true;
  };
  if (std::strcmp(line, "<PROPERTY NAME=\"Name\" TYPE=\"string\">") == 0) value_into(rec.Name);
  if (eof) return false;
  if (std::strcmp(line, "<PROPERTY NAME=\"type\" TYPE=\"uint16\">") == 0) value_into(rec.type);
  if (eof) return false;
  if (std::strcmp(line, "<PROPERTY NAME=\"category\" TYPE=\"string\">") == 0)
    value_into(rec.category);
  if (eof) return false;
  if (std::strcmp(line, "<PROPERTY.ARRAY NAME=\"preReq\" TYPE=\"string\">") == 0 ||
      std::strcmp(line, "<PROPERTY.ARRAY NAME=\"coReq\" TYPE=\"string\">") == 0)
    read_prereq_array(f, rec, line, &eof);
  if (eof) return false;
  if (std::strcmp(line, "<PROPERTY NAME=\"payload\" TYPE=\"string\">") == 0) {
    if (!next_line(f, line)) return false;
    // A value line longer than the line buffer holds a name longer than the field.
    bool whole = std::strchr(line, '\n') || std::feof(f);
    trimXMLString(line);
    getXmlTagData(line);
    std::size_t have = orv::field_len(rec.TFTPPayloadPkgURIs);
    if (!whole || !append_field(rec.TFTPPayloadPkgURIs, line)) {
      drav::debugf_ts(
          "Payload URI of %s%zu characters does not fit its field of %zu: the "
          "payload is not fetched.\n",
          whole ? "" : "more than ", have + std::strlen(line), sizeof rec.TFTPPayloadPkgURIs - 1);
      drav::run().payload_uri_too_long[&rec - drav::run().pkgInstance] = true;
    }
  }
  if (std::strcmp(line, "<PROPERTY NAME=\"identificationCode\" TYPE=\"string\">") == 0)
    value_into(rec.identificationCode);
  if (eof) return false;
  if (std::strcmp(line, "<PROPERTY NAME=\"supersedes\" TYPE=\"string\">") == 0)
    value_into(rec.supersedes);
  return !eof;
}

// The descriptor at path, read whole into memory and opened as a stream over it. Only a
// regular file of at most kMaxDescriptorBytes is read: a FIFO, a device or a directory
// (file:///dev/zero, say) would hold the worker, or read forever. Null otherwise.
txt::UniqueFile open_descriptor(const char* path, std::string* text) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before it can be refused.
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                 st.st_size <= static_cast<off_t>(drav::kMaxDescriptorBytes);
  if (!regular) drav::debugf_ts("%s: not a regular file of at most 1 MiB.\n", path);
  // The size is read again: the file may grow after fstat.
  std::size_t got = 0;
  text->resize(drav::kMaxDescriptorBytes + 1);
  while (regular && got < text->size()) {
    ssize_t n = ::read(fd, &(*text)[got], text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) regular = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!regular || got > drav::kMaxDescriptorBytes) return nullptr;
  text->resize(got);
  if (got == 0) text->assign(1, '\n');  // fmemopen takes no empty buffer
  return txt::UniqueFile(fmemopen(&(*text)[0], text->size(), "r"));
}

void log_summary(const PkgRecord& rec) {
  drav::debugf_ts("Package Name:%s\n", rec.Name);
  drav::debugf_ts("Package Type:%s\n", rec.type);
  drav::debugf_ts("Package payload URI:%s\n", rec.TFTPPayloadPkgURIs);
  drav::debugf_ts("Package identificationCode:%s\n", rec.identificationCode);
  drav::debugf_ts("Package supersedes:%s\n", rec.supersedes);
  drav::debugf_ts("Package OrderFlag:%d\n", rec.OrderFlag);
  drav::debug_ts("preReq package:\n");
  for (int j = 0; j < rec.PreReqCount && j < 5; ++j) drav::debugf("%s\n", rec.preReq[j]);
  debug("\n");
  drav::debugf_ts("Package manufacturer:%s\n", rec.Manufacturer);
  drav::debugf_ts("Package category:%s\n", rec.category);
}

}  // namespace

void trimXMLString(char* text) {
  if (!text || text[0] == '\0' || text[0] == '<') return;
  char* open = std::strchr(text, '<');
  if (!open) {
    text[0] = '\0';
    return;
  }
  char* close = std::strrchr(open, '>');
  std::size_t len = close ? static_cast<std::size_t>(close - open) + 1 : std::strlen(open);
  std::memmove(text, open, len);
  text[len] = '\0';
}

void getXmlTagData(char* text) {
  if (!text) return;
  // "<VALUE>" before the value and "</VALUE>" after it.
  std::size_t len = std::strlen(text);
  if (len <= 15) {
    text[0] = '\0';
    return;
  }
  std::memmove(text, text + 7, len - 15);
  text[len - 15] = '\0';
}

void getPkgAssociation(int pkgIdx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return;
  PkgRecord& rec = *found;
  debug("Enter getPkgAssociation.\n");

  std::string text;  // the stream below reads from it
  txt::UniqueFile f;
  if (std::strncmp(rec.LocalFilePath, "file:/", 6) == 0) {
    const char* path = rec.LocalFilePath + 6;
    drav::debugf("Open file %s\n", path);
    f = open_descriptor(path, &text);
  }
  if (!f) {
    update_Pkg_Install_status(pkgIdx, drav::Status::descriptor_unreadable,
                              "Pakcage XML can't be opened.");
    rec.OrderFlag = drav::kOrderNoDescriptor;
    return;
  }

  Line line;
  while (next_line(f.get(), line)) {
    trimXMLString(line);
    if (!recognise(f.get(), rec, line)) break;
  }
  f.reset();

  rec.OrderFlag = priority_of(rec);
  std::string_view code = orv::field_view(rec.identificationCode);
  orv::copy_field(rec.Manufacturer, code.substr(0, code.find('_')));
  log_summary(rec);
  debug("Complete getPkgAssociation.\n");
}

void getPkgProviderName(int pkgIdx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return;
  PkgRecord& rec = *found;
  const drav::Adapter* a = drav::select_adapter(rec);
  rec.InstallFunc = a ? a->install : nullptr;
}

bool findCfgFileName(char* buf) {
  orv::copy_bounded(buf, 1024, "/var/tmp/NUV/Kolta/Package/image/payload.xml");
  return true;
}

extern "C" {

int SetFileLocation(const char* text) {
  orv::copy_bounded(update_file_location.location, sizeof update_file_location.location,
                    text ? text : "", 1024);
  update_file_location.state = 0;
  return 0;
}

UpdateFileLocation GetFileLocation(void) { return update_file_location; }

}  // extern "C"
