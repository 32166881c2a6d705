// cimc_query [--cacert FILE] ecn|ein|ei URL
//
// Runs one operation through the CIM client library and prints the answer the way
// wbemcli prints it (ei as with -nl), so that the two clients can be compared line by
// line. URL: scheme://user:password@host:port/namespace[:class]. As with wbemcli, ecn
// asks for every subclass (DeepInheritance).
#include <cstdio>
#include <cstring>
#include <string>

#include "cmci.h"

namespace {

std::string chars(CMPIString* s) {
  const char* c = s ? CMGetCharsPtr(s, nullptr) : nullptr;
  return c ? c : "";
}

std::string quoted(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

std::string path_text(const CMPIObjectPath* op, bool with_ns);

std::string scalar(CMPIType t, const CMPIValue& v) {
  char buf[64];
  switch (t) {
    case CMPI_string:
      return quoted(chars(v.string));
    case CMPI_chars:
      return quoted(v.chars ? v.chars : "");
    case CMPI_boolean:
      return v.boolean ? "TRUE" : "FALSE";
    case CMPI_uint8:
      return std::to_string(v.uint8);
    case CMPI_uint16:
      return std::to_string(v.uint16);
    case CMPI_uint32:
      return std::to_string(v.uint32);
    case CMPI_uint64:
      return std::to_string(v.uint64);
    case CMPI_sint8:
      return std::to_string(v.sint8);
    case CMPI_sint16:
      return std::to_string(v.sint16);
    case CMPI_sint32:
      return std::to_string(v.sint32);
    case CMPI_sint64:
      return std::to_string(v.sint64);
    case CMPI_real32:
      std::snprintf(buf, sizeof buf, "%g", v.real32);
      return buf;
    case CMPI_real64:
      std::snprintf(buf, sizeof buf, "%g", v.real64);
      return buf;
    case CMPI_dateTime: {
      CMPIString* s = CMGetStringFormat(v.dateTime, nullptr);
      std::string r = chars(s);
      if (s) CMRelease(s);
      return r;
    }
    case CMPI_ref:
      return path_text(v.ref, true);
    default:
      return "?";
  }
}

std::string data_text(const CMPIData& d) {
  if (d.state & CMPI_nullValue) return "";
  if (!(d.type & CMPI_ARRAY)) return scalar(d.type, d.value);
  std::string o;
  CMPICount n = CMGetArrayCount(d.value.array, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIData e = CMGetArrayElementAt(d.value.array, i, nullptr);
    if (i) o += ",";
    o += (e.state & CMPI_nullValue) ? ""
                                    : scalar(static_cast<CMPIType>(d.type & ~CMPI_ARRAY), e.value);
  }
  return o;
}

std::string path_text(const CMPIObjectPath* op, bool with_ns) {
  std::string o;
  if (with_ns) o = chars(CMGetNameSpace(op, nullptr)) + ":";
  o += chars(CMGetClassName(op, nullptr));
  CMPICount n = CMGetKeyCount(op, nullptr);
  for (CMPICount i = 0; i < n; ++i) {
    CMPIString* name = nullptr;
    CMPIData d = CMGetKeyAt(op, i, &name, nullptr);
    o += (i ? "," : ".") + chars(name) + "=" + data_text(d);
  }
  return o;
}

int usage() {
  std::fprintf(stderr, "usage: cimc_query [--cacert FILE] ecn|ein|ei URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int a = 1;
  const char* ca = nullptr;
  if (argc > 2 && std::strcmp(argv[1], "--cacert") == 0) {
    ca = argv[2];
    a = 3;
  }

  if (argc - a != 2) return usage();
  const std::string op = argv[a], url = argv[a + 1];
  std::size_t sep = url.find("://");
  std::size_t at = url.rfind('@');
  if (sep == std::string::npos || at == std::string::npos || at < sep) return usage();
  const std::string scheme = url.substr(0, sep);
  const std::string login = url.substr(sep + 3, at - sep - 3);
  const std::string rest = url.substr(at + 1);
  std::size_t colon = login.find(':'), slash = rest.find('/');
  if (colon == std::string::npos || slash == std::string::npos) return usage();
  const std::string hostport = rest.substr(0, slash);
  std::size_t pc = hostport.rfind(':');
  if (pc == std::string::npos) return usage();
  std::string nsclass = rest.substr(slash + 1);
  std::size_t cc = nsclass.find(':');
  const std::string ns = nsclass.substr(0, cc);
  const std::string cls = cc == std::string::npos ? "" : nsclass.substr(cc + 1);

  CMPIStatus st;
  CMCIClient* cl =
      cmciConnect2(hostport.substr(0, pc).c_str(), scheme.c_str(), hostport.substr(pc + 1).c_str(),
                   login.substr(0, colon).c_str(), login.substr(colon + 1).c_str(),
                   CMCI_VERIFY_PEER, ca, nullptr, nullptr, &st);
  if (!cl) {
    std::fprintf(stderr, "cimc_query: %s\n", chars(st.msg).c_str());
    return 1;
  }
  CMPIObjectPath* path =
      newCMPIObjectPath(ns.c_str(), cls.empty() ? nullptr : cls.c_str(), nullptr);
  CMPIEnumeration* en = nullptr;
  if (op == "ecn")
    en = cl->ft->enumClassNames(cl, path, CMPI_FLAG_DeepInheritance, &st);
  else if (op == "ein")
    en = cl->ft->enumInstanceNames(cl, path, &st);
  else if (op == "ei")
    en = cl->ft->enumInstances(cl, path, 0, nullptr, &st);
  else
    return usage();
  int rc = 0;
  if (!en) {
    std::fprintf(stderr, "cimc_query: %s (status %d)\n", chars(st.msg).c_str(), st.rc);
    rc = 1;
  }
  while (en && CMHasNext(en, nullptr)) {
    CMPIData d = CMGetNext(en, nullptr);
    if (op == "ei") {
      CMPIInstance* inst = d.value.inst;
      std::printf("%s/%s\n", hostport.c_str(),
                  path_text(CMGetObjectPath(inst, nullptr), true).c_str());
      CMPICount n = CMGetPropertyCount(inst, nullptr);
      for (CMPICount i = 0; i < n; ++i) {
        CMPIString* name = nullptr;
        CMPIData p = CMGetPropertyAt(inst, i, &name, nullptr);
        std::printf("-%s=%s\n", chars(name).c_str(), data_text(p).c_str());
      }
      std::printf("\n");
    } else {
      std::printf("%s/%s\n", hostport.c_str(), path_text(d.value.ref, true).c_str());
    }
  }
  if (en) CMRelease(en);
  if (st.msg) CMRelease(st.msg);
  CMRelease(path);
  cl->ft->release(cl);
  return rc;
}
