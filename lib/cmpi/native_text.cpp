// Text forms of native values: object path key values and CIM datetimes.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "native_internal.h"

namespace cmpi_native {

namespace {

std::string quoted(const char* s) {
  std::string out = "\"";
  for (const char* p = s ? s : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  out += '"';
  return out;
}

const char* string_chars(const CMPIString* s) {
  if (!s) return "";
  const char* c = s->ft->getCharPtr(s, nullptr);
  return c ? c : "";
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool digits(const char* p, int n, uint64_t& out) {
  out = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    out = out * 10 + static_cast<uint64_t>(p[i] - '0');
  }
  return true;
}

}  // namespace

std::string value_text(const CMPIData& d, bool quote) {
  if (d.state & CMPI_nullValue) return quote ? "\"\"" : "";
  char buf[64];
  switch (d.type) {
    case CMPI_string:
      return quote ? quoted(string_chars(d.value.string)) : string_chars(d.value.string);
    case CMPI_boolean:
      return d.value.boolean ? "TRUE" : "FALSE";
    case CMPI_char16:
      std::snprintf(buf, sizeof buf, "%u", d.value.char16);
      return buf;
    case CMPI_uint8:
      std::snprintf(buf, sizeof buf, "%u", d.value.uint8);
      return buf;
    case CMPI_uint16:
      std::snprintf(buf, sizeof buf, "%u", d.value.uint16);
      return buf;
    case CMPI_uint32:
      std::snprintf(buf, sizeof buf, "%u", d.value.uint32);
      return buf;
    case CMPI_uint64:
      std::snprintf(buf, sizeof buf, "%llu", d.value.uint64);
      return buf;
    case CMPI_sint8:
      std::snprintf(buf, sizeof buf, "%d", d.value.sint8);
      return buf;
    case CMPI_sint16:
      std::snprintf(buf, sizeof buf, "%d", d.value.sint16);
      return buf;
    case CMPI_sint32:
      std::snprintf(buf, sizeof buf, "%d", d.value.sint32);
      return buf;
    case CMPI_sint64:
      std::snprintf(buf, sizeof buf, "%lld", d.value.sint64);
      return buf;
    case CMPI_real32:
      std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(d.value.real32));
      return buf;
    case CMPI_real64:
      std::snprintf(buf, sizeof buf, "%.17g", d.value.real64);
      return buf;
    case CMPI_ref: {
      std::string inner = d.value.ref ? object_path_text(d.value.ref) : "";
      return quote ? quoted(inner.c_str()) : inner;
    }
    case CMPI_dateTime: {
      if (!d.value.dateTime) return quote ? "\"\"" : "";
      CMPIUint64 us = d.value.dateTime->ft->getBinaryFormat(d.value.dateTime, nullptr);
      bool iv = d.value.dateTime->ft->isInterval(d.value.dateTime, nullptr) != 0;
      std::string t = datetime_text(us, iv);
      return quote ? quoted(t.c_str()) : t;
    }
    default:
      return quote ? "\"\"" : "";
  }
}

std::string datetime_text(CMPIUint64 micros, bool interval) {
  char buf[32];
  uint64_t secs = micros / 1000000ULL;
  unsigned frac = static_cast<unsigned>(micros % 1000000ULL);
  if (interval) {
    uint64_t days = secs / 86400;
    unsigned rem = static_cast<unsigned>(secs % 86400);
    std::snprintf(buf, sizeof buf, "%08llu%02u%02u%02u.%06u:000",
                  static_cast<unsigned long long>(days % 100000000ULL), rem / 3600, rem / 60 % 60,
                  rem % 60, frac);
    return buf;
  }
  int64_t y;
  unsigned m, d;
  civil_from_days(static_cast<int64_t>(secs / 86400), y, m, d);
  unsigned rem = static_cast<unsigned>(secs % 86400);
  std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u.%06u+000",
                static_cast<unsigned>(y % 10000), m, d, rem / 3600, rem / 60 % 60, rem % 60, frac);
  return buf;
}

bool parse_datetime(const char* text, CMPIUint64& micros, bool& interval) {
  if (!text || std::strlen(text) != 25 || text[14] != '.') return false;
  uint64_t frac, off;
  if (!digits(text + 15, 6, frac) || !digits(text + 22, 3, off)) return false;
  char sign = text[21];
  if (sign == ':') {
    uint64_t days, hh, mm, ss;
    if (!digits(text, 8, days) || !digits(text + 8, 2, hh) || !digits(text + 10, 2, mm) ||
        !digits(text + 12, 2, ss) || hh > 23 || mm > 59 || ss > 59 || off != 0)
      return false;
    interval = true;
    micros = ((days * 86400 + hh * 3600 + mm * 60 + ss) * 1000000ULL) + frac;
    return true;
  }
  if (sign != '+' && sign != '-') return false;
  uint64_t y, mo, d, hh, mi, ss;
  if (!digits(text, 4, y) || !digits(text + 4, 2, mo) || !digits(text + 6, 2, d) ||
      !digits(text + 8, 2, hh) || !digits(text + 10, 2, mi) || !digits(text + 12, 2, ss))
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || hh > 23 || mi > 59 || ss > 60) return false;
  int64_t days =
      days_from_civil(static_cast<int64_t>(y), static_cast<unsigned>(mo), static_cast<unsigned>(d));
  int64_t secs = days * 86400 + static_cast<int64_t>(hh * 3600 + mi * 60 + ss);
  int64_t offset = static_cast<int64_t>(off) * 60;
  secs -= sign == '+' ? offset : -offset;  // local time minus its offset is UTC
  if (secs < 0) return false;
  interval = false;
  micros = static_cast<CMPIUint64>(secs) * 1000000ULL + frac;
  return true;
}

}  // namespace cmpi_native
