// The payload list scanner and the matching of payloads to devices.
//
// The list is scanned line by line with a small tag scanner, not parsed as XML. Names
// are compared with their keywords over a limited number of leading characters (see
// keyword_is); the update archives in the field are written for these rules.
#include "drav_payload.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "bounded_copy.h"
#include "drav_descriptor.h"
#include "drav_status.h"
#include "unique_file.h"

namespace drav {

std::size_t removeBlanks(std::string_view line, std::size_t pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return pos;
}

namespace {

// Where the tag name starts, or npos when the line has no "<" in its first 1024
// characters.
std::size_t tag_start(std::string_view line) {
  std::size_t lt = line.substr(0, 1024).find('<');
  if (lt == std::string_view::npos) return lt;
  return removeBlanks(line, lt + 1);
}

std::size_t name_end(std::string_view line, std::size_t pos, std::string_view stops) {
  while (pos < line.size() && stops.find(line[pos]) == std::string_view::npos) ++pos;
  return pos;
}

// The name (length L) equals the keyword over its first `n` characters, where n is
// given per keyword; a comparison over no characters counts as equal.
bool keyword_is(std::string_view name, const char* keyword, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char a = i < name.size() ? name[i] : '\0';
    if (a != keyword[i]) return false;
    if (a == '\0') return true;
  }
  return true;
}

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }
// L - 1, and 0 for an empty name.
std::size_t less_one(std::string_view name) { return name.empty() ? 0 : name.size() - 1; }

bool is_payload(std::string_view tag) {
  return keyword_is(tag, "payload", smaller(less_one(tag), 8));
}
bool is_order(std::string_view attr) { return keyword_is(attr, "order", smaller(attr.size(), 6)); }
bool is_list_end(std::string_view tag) {
  return keyword_is(tag, "/updateConfiguration", smaller(tag.size(), 21));
}
bool is_payload_end(std::string_view tag) {
  return keyword_is(tag, "/payload order", smaller(less_one(tag), 15));
}
bool is_applicability(std::string_view tag) {
  return keyword_is(tag, "applicability", smaller(less_one(tag), 14));
}
bool is_type(std::string_view attr) { return keyword_is(attr, "type", smaller(less_one(attr), 5)); }

// The leading decimal digits of the order attribute's quoted value; 0 without any.
int order_value(std::string_view line, std::string_view attr) {
  std::size_t pos = static_cast<std::size_t>(attr.data() + attr.size() - line.data());
  pos = removeBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '=') return 0;
  pos = removeBlanks(line, pos + 1);
  if (pos < line.size() && (line[pos] == '"' || line[pos] == '\'')) ++pos;
  long value = 0;
  for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
    value = value * 10 + (line[pos] - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// A line of at most 1023 characters, without what follows a NUL byte.
using Line = char[1024];

// The matches of the list for one device kind, in the list's order until sorted.
struct PayloadResult {
  int32_t Order;
  char PayloadFile[1024];
};
constexpr int kMaxMatches = 10;
using Matches = PayloadResult[kMaxMatches];

bool next_line(FILE* f, Line& line) { return std::fgets(line, sizeof line, f) != nullptr; }

// Scans the list for the payloads that apply to one device kind: fills payload_result
// and returns how many matched (at most kMaxMatches), or -1 for a payload line without a
// usable file name.
int match_device_kind(FILE* f, std::string_view dfn, Matches& payload_result) {
  int k = 0;
  Line line;
  while (k < kMaxMatches && next_line(f, line)) {
    std::string_view text(line);
    std::string_view tag = getProp(text);
    if (tag.empty()) continue;
    if (is_payload(tag)) {
      std::string_view attr = getSubProp(text);
      int order = !attr.empty() && is_order(attr) ? order_value(text, attr) : 0;
      std::string_view file = getPropValue(text);
      if (file.empty() || file.size() > 1022) return -1;
      // Cut to fit the device's payload path it would name another file.
      if (file.size() >= sizeof(PayloadDeviceID::PayloadPath)) {
        debugf_ts("Payload file name of %zu characters does not fit its field of %zu.\n",
                  file.size(), sizeof(PayloadDeviceID::PayloadPath) - 1);
        return -1;
      }
      PayloadResult found;
      found.Order = order;
      orv::copy_field(found.PayloadFile, file);
      while (next_line(f, line)) {
        std::string_view inner(line);
        std::string_view itag = getProp(inner);
        if (itag.empty() || is_payload_end(itag)) break;
        if (!is_applicability(itag)) continue;
        std::string_view iattr = getSubProp(inner);
        if (iattr.empty() || !is_type(iattr)) continue;
        if (getPropValue(inner) == dfn) {
          payload_result[k++] = found;
          break;
        }
      }
    } else if (is_list_end(tag)) {
      break;
    }
  }
  return k;
}

// Orders the matches by Order when the first one's is not 0: at each position the
// smallest of the rest, the last of equal ones.
void sort_matches(Matches& payload_result, int k) {
  if (k <= 0 || payload_result[0].Order == 0) return;
  for (int p = 0; p < k - 1; ++p) {
    int choice = p;
    for (int c = p + 1; c < k; ++c)
      if (payload_result[c].Order <= payload_result[choice].Order) choice = c;
    if (choice != p) {
      PayloadResult t = payload_result[p];
      payload_result[p] = payload_result[choice];
      payload_result[choice] = t;
    }
  }
}

}  // namespace

std::string_view getProp(std::string_view line) {
  std::size_t start = tag_start(line);
  if (start == std::string_view::npos) return {};
  return line.substr(start, name_end(line, start, " >") - start);
}

std::string_view getSubProp(std::string_view line) {
  std::string_view tag = getProp(line);
  if (tag.empty()) return {};
  std::size_t start = static_cast<std::size_t>(tag.data() + tag.size() - line.data());
  start = removeBlanks(line, start);
  return line.substr(start, name_end(line, start, "=> ") - start);
}

std::string_view getPropValue(std::string_view line) {
  if (line.empty() || line[0] == '\r' || line[0] == '\n' || line[0] == '\b') return {};
  std::size_t gt = line.find('>');
  if (gt == std::string_view::npos) return {};
  return line.substr(gt + 1, name_end(line, gt + 1, "<\r\n\b") - gt - 1);
}

}  // namespace drav

bool parsePayloadDeviceIDArray(int pkgIdx) {
  PkgRecord* found = drav::package(pkgIdx);
  if (!found) return false;
  PkgRecord& rec = *found;
  char path[1024];
  findCfgFileName(path);
  debug("Enter parsePayloadDeviceIDArray.\n");

  constexpr int kMaxPayloads = sizeof rec.PayloadDeviceIDArray / sizeof rec.PayloadDeviceIDArray[0];
  constexpr int kMaxDevices = sizeof rec.DFNDeviceIDArray / sizeof rec.DFNDeviceIDArray[0];
  int devices = rec.DFNDeviceIDCount < kMaxDevices ? rec.DFNDeviceIDCount : kMaxDevices;
  int total = 0;
  for (int i = 0; i < devices; ++i) {
    drav::debugf("filename is %s", path);
    txt::UniqueFile f(std::fopen(path, "r"));
    if (!f) return false;
    drav::Matches payload_result = {};
    int k = drav::match_device_kind(f.get(), orv::field_view(rec.DFNDeviceIDArray[i].DFN),
                                    payload_result);
    if (k < 0) return false;
    drav::sort_matches(payload_result, k);
    // The array's size bounds the count as well: matches beyond it are dropped.
    for (int m = 0; m < k && total < kMaxPayloads; ++m, ++total) {
      PayloadDeviceID& out = rec.PayloadDeviceIDArray[total];
      orv::copy_field(out.PayloadPath, payload_result[m].PayloadFile);
      orv::copy_field(out.DeviceID, rec.DFNDeviceIDArray[i].DeviceID);
      drav::debugf("%s\n", out.PayloadPath);
    }
  }
  rec.PayloadDeviceIDCount = total;
  debug("parsePayloadDeviceIDArray finished.\n");
  return true;
}
