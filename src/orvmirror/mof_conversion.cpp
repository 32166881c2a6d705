// Class-to-MOF conversion. See mof_conversion.h for the rules every helper keeps: the zero
// byte ends the text, and a class reaches its files whole or not at all.
#include "mof_conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "bounded_copy.h"
#include "registration.h"
#include "staging.h"
#include "diag_log.h"
#include "cim_status.h"
#include "unique_file.h"

namespace orv {
namespace {

// Kept between calls for the life of the process.
char g_prev_ns[kPrevNamespaceSize];
char g_staged_ns[kStagedNamespaceSize];
char g_mof_path[kMofPathSize];

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Characters that may continue an element name in CIM-XML ("PROPERTY.ARRAY", "VALUE.NULL").
bool is_element_char(char c) { return is_name_char(c) || c == '.' || c == '-' || c == ':'; }

// The element at p (just after its "<") is tag: the name matches ignoring case and does
// not go on (so "VALUE" is not "VALUE.ARRAY").
bool elem_is(const char* p, const char* tag) {
  std::size_t n = std::strlen(tag);
  return strncasecmp(p, tag, n) == 0 && !is_element_char(p[n]);
}

// The end tag of tag at p ("/" followed by the name).
bool end_tag_is(const char* p, const char* tag) { return p[0] == '/' && elem_is(p + 1, tag); }

// The position just after the next "<" from p, or null at the end of the text.
const char* next_element(const char* p) {
  const char* lt = find_tag_start(p);
  return lt ? lt + 1 : nullptr;
}

// The ">" closing the tag whose name starts at p, or null.
const char* tag_close(const char* p) { return std::strchr(p, '>'); }

// A start tag written as "<X .../>" has no content: the conversion expects end tags.
bool self_closing(const char* gt) { return gt[-1] == '/'; }

// Passes over the element at p (just after "<"), whose content holds no element of the
// same name, up to the ">" of its end tag.
const char* skip_element(const char* p, const char* tag) {
  const char* gt = tag_close(p);
  if (!gt || self_closing(gt)) return nullptr;
  for (p = next_element(gt); p; p = next_element(p)) {
    if (end_tag_is(p, tag)) return tag_close(p);
  }
  return nullptr;
}

// Name and type of one element, as read from its attributes.
struct Member {
  char name[kFieldSize] = {};
  char type[kFieldSize] = {};
};

// Reads key1 into m.name and key2 into m.type; both must be CIM names that fit.
// Returns the ">" of the start tag (not self-closing), or null.
const char* read_member(const char* p, const char* elem, const char* key2, Member& m) {
  bool fits = true;
  const char* gt = get_xml_attributes(p + std::strlen(elem), "NAME", m.name, sizeof m.name, key2,
                                      m.type, sizeof m.type, &fits);
  if (!gt || !fits || self_closing(gt)) return nullptr;
  if (!is_cim_name(m.name) || !is_cim_name(m.type)) return nullptr;
  return gt;
}

// "TYPE NAME" with the given text between and after.
void put_member(std::string& out, const Member& m, const char* between, const char* after) {
  out.append(m.type).append(between).append(m.name).append(after);
}

// The qualifier list of a property, method or parameter: "[" before the first, ",\n"
// between, "]\n" after the last.
struct QualifierList {
  std::string& out;
  int count = 0;
  explicit QualifierList(std::string& o) : out(o) {}
  const char* add(const char* p) {
    out += count++ == 0 ? "[" : ",\n";
    return proc_qualifier(out, p, nullptr);
  }
  void close() {
    if (count) out += "]\n";
  }
};

enum class Kind { kScalar, kArray, kReference, kRefArray };

// Properties of the three kinds: qualifiers written, default values passed over.
const char* proc_property_kind(std::string& out, const char* p, const char* elem, Kind kind) {
  Member m;
  const char* key2 = kind == Kind::kReference ? "REFERENCECLASS" : "TYPE";
  const char* gt = read_member(p, elem, key2, m);
  if (!gt) return nullptr;
  QualifierList quals(out);
  for (p = next_element(gt); p; p = next_element(p)) {
    if (end_tag_is(p, elem)) break;
    if (elem_is(p, "QUALIFIER")) {
      p = quals.add(p);
    } else if (elem_is(p, "VALUE.ARRAY")) {
      p = skip_element(p, "VALUE.ARRAY");
    } else if (elem_is(p, "VALUE")) {
      p = skip_element(p, "VALUE");
    } else {
      return nullptr;
    }
    if (!p) return nullptr;
  }
  if (!p) return nullptr;
  quals.close();
  switch (kind) {
    case Kind::kScalar:
      put_member(out, m, " ", ";\n\n");
      break;
    case Kind::kArray:
      put_member(out, m, " ", "[];\n\n");
      break;
    default:
      put_member(out, m, " REF ", ";\n\n");
      break;
  }
  return tag_close(p);
}

// Parameters of the four kinds: qualifiers only, no values.
const char* proc_param_kind(std::string& out, const char* p, const char* elem, Kind kind) {
  Member m;
  bool ref = kind == Kind::kReference || kind == Kind::kRefArray;
  const char* gt = read_member(p, elem, ref ? "REFERENCECLASS" : "TYPE", m);
  if (!gt) return nullptr;
  QualifierList quals(out);
  for (p = next_element(gt); p; p = next_element(p)) {
    if (end_tag_is(p, elem)) break;
    if (!elem_is(p, "QUALIFIER")) return nullptr;
    if (!(p = quals.add(p))) return nullptr;
  }
  if (!p) return nullptr;
  quals.close();
  switch (kind) {
    case Kind::kScalar:
      put_member(out, m, " ", "");
      break;
    case Kind::kArray:
      put_member(out, m, " ", "[]");
      break;
    case Kind::kReference:
      put_member(out, m, " REF ", "");
      break;
    case Kind::kRefArray:
      put_member(out, m, " REF ", "[]");
      break;
  }
  return tag_close(p);
}

// Runs the first handler among the given table entries whose tag the element at p is.
// *matched tells whether any matched.
const char* dispatch(std::string& out, const char* p, const int* order, int n, void* arg,
                     bool* matched) {
  for (int i = 0; i < n; ++i) {
    const tag_process& t = tags[order[i]];
    if (elem_is(p, t.tag)) {
      *matched = true;
      return t.process(out, p, arg);
    }
  }
  *matched = false;
  return p;
}

// Table positions (see tags[]).
enum {
  kTagQualifier,
  kTagValueArray,
  kTagValue,
  kTagPropertyReference,
  kTagPropertyArray,
  kTagProperty,
  kTagMethod,
  kTagParamArray,
  kTagParamRef,
  kTagParamRefArray,
  kTagParam
};

constexpr int kMemberOrder[] = {kTagPropertyArray, kTagPropertyReference, kTagProperty, kTagMethod};
constexpr int kParamOrder[] = {kTagParamRefArray, kTagParamRef, kTagParamArray, kTagParam};

// Appends in_len characters of element text to out, decoding the entities. Inside a quoted
// MOF string (quoted) a double quote or backslash is escaped, so the string cannot end
// early.
void decode_entities(std::string& out, const char* in, std::size_t in_len, bool quoted) {
  auto put = [&out, quoted](char c) {
    if (quoted && (c == '"' || c == '\\')) out += '\\';
    out += c;
  };
  struct Entity {
    const char* text;
    const char* out;
  };
  static const Entity kEntities[] = {
      {"&gt;", ">"}, {"&lt;", "<"}, {"&amp;", "&"}, {"&quot;", ""}, {"&apos;", "'"}};
  std::string_view s(in, in_len);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      bool decoded = false;
      for (const Entity& e : kEntities) {
        std::size_t n = std::strlen(e.text);
        if (s.substr(i, n) == e.text) {
          for (const char* o = e.out; *o; ++o) put(*o);
          i += n - 1;
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    put(s[i]);
  }
}

// A memory stream that owns its buffer.
class MemStream {
 public:
  MemStream() : fp_(open_memstream(&buf_, &size_)) {}
  ~MemStream() {
    fp_.reset();
    std::free(buf_);
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
  FILE* fp() const { return fp_.get(); }
  // Flushes and returns the text written so far; empty view when the stream failed.
  std::string_view text() {
    if (!fp_ || std::fflush(fp_.get()) != 0 || std::ferror(fp_.get())) return {};
    return std::string_view(buf_, size_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t size_ = 0;
  txt::UniqueFile fp_;
};

// An append-mode file that remembers the size it had when opened, so that a failed
// append can be undone.
class AppendFile {
 public:
  explicit AppendFile(const char* path) : path_(path), fp_(std::fopen(path, "a")) {
    struct stat st;
    if (fp_ && fstat(fileno(fp_.get()), &st) == 0) start_ = st.st_size;
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  bool ok() const { return fp_ != nullptr; }
  bool append(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), fp_.get()) == text.size() &&
           std::fflush(fp_.get()) == 0;
  }
  // Closes the file; false when anything written did not reach it.
  bool close() { return std::fclose(fp_.release()) == 0; }
  // Puts the (closed) file back to its size at opening.
  void restore() const {
    if (start_ >= 0 && truncate(path_, start_) != 0) {
      orv_log("convert_to_mof: cannot restore %s", path_);
    }
  }

 private:
  const char* path_;
  txt::UniqueFile fp_;
  off_t start_ = -1;
};

}  // namespace

bool is_cim_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_cim_namespace(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = s.find('/', start);
    std::string_view seg =
        s.substr(start, slash == std::string_view::npos ? s.npos : slash - start);
    if (!is_cim_name(seg)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void reset_class_parse_state() {
  g_prev_ns[0] = '\0';
  g_staged_ns[0] = '\0';
  g_mof_path[0] = '\0';
}

}  // namespace orv

using orv::elem_is;
using orv::end_tag_is;
using orv::next_element;
using orv::tag_close;

const tag_process tags[kTagCount] = {
    {"QUALIFIER", proc_qualifier},
    {"VALUE.ARRAY", proc_value_array},
    {"VALUE", proc_value},
    {"PROPERTY.REFERENCE", proc_property_reference},
    {"PROPERTY.ARRAY", proc_property_array},
    {"PROPERTY", proc_property},
    {"METHOD", proc_method},
    {"PARAMETER.ARRAY", proc_param_array},
    {"PARAMETER.REFERENCE", proc_param_ref},
    {"PARAMETER.REFARRAY", proc_param_ref_array},
    {"PARAMETER", proc_param},
};

const char* find_quotation_mark(const char* ptr) { return std::strchr(ptr, '"'); }

const char* find_tag_start(const char* ptr) { return std::strchr(ptr, '<'); }

const char* get_xml_attributes(const char* ptr, const char* key1, char* value1, std::size_t len1,
                               const char* key2, char* value2, std::size_t len2, bool* fits) {
  struct Key {
    const char* name;
    char* value;
    std::size_t len;
  };
  const Key keys[2] = {{key1, value1, len1}, {key2, value2, len2}};
  const char* p = skip_blank(ptr);
  while (*p != '>') {
    if (*p == '\0') return nullptr;
    // An attribute: its name, "=", and a quoted value. Other attributes are passed over
    // whole, so a value that happens to contain a key's text is not mistaken for it.
    const char* name_end = p;
    while (orv::is_element_char(*name_end)) ++name_end;
    if (name_end == p) {
      ++p;
      continue;
    }
    const char* eq = skip_blank(name_end);
    if (*eq != '=') {
      p = name_end;
      continue;
    }
    const char* open = find_quotation_mark(eq);
    if (!open) return nullptr;
    const char* close = find_quotation_mark(open + 1);
    if (!close) return nullptr;
    std::string_view attr(p, static_cast<std::size_t>(name_end - p));
    for (const Key& k : keys) {
      if (!k.name || !k.value) continue;
      std::size_t kn = std::strlen(k.name);
      if (attr.size() == kn && strncasecmp(attr.data(), k.name, kn) == 0) {
        bool whole = orv::copy_bounded(
            k.value, k.len, std::string_view(open + 1, static_cast<std::size_t>(close - open - 1)));
        if (!whole && fits) *fits = false;
      }
    }
    p = skip_blank(close + 1);
  }
  return p;
}

bool check_quot(const char* type) { return strncasecmp(type, "string", 6) == 0; }

void xml_escape(std::string& out, const char* in, std::size_t in_len) {
  orv::decode_entities(out, in, in_len, false);
}

const char* proc_value(std::string& out, const char* ptr, void* type) {
  const char* gt = get_xml_attributes(ptr + 5, nullptr, nullptr, 0, nullptr, nullptr, 0);
  if (!gt || orv::self_closing(gt)) return nullptr;
  const char* text = gt + 1;
  const char* lt = find_tag_start(text);
  if (!lt || !end_tag_is(lt + 1, "VALUE")) return nullptr;
  bool quoted = type && check_quot(static_cast<const char*>(type));
  std::size_t n = static_cast<std::size_t>(lt - text);
  if (quoted) {
    out += '"';
    orv::decode_entities(out, text, n, true);
    out += '"';
  } else {
    xml_escape(out, text, n);
  }
  return tag_close(lt + 1);
}

const char* proc_value_array(std::string& out, const char* ptr, void* type) {
  const char* gt = get_xml_attributes(ptr + 11, nullptr, nullptr, 0, nullptr, nullptr, 0);
  if (!gt || orv::self_closing(gt)) return nullptr;
  int count = 0;
  for (const char* p = next_element(gt); p; p = next_element(p)) {
    if (end_tag_is(p, "VALUE.ARRAY")) return tag_close(p);
    if (!elem_is(p, "VALUE")) return nullptr;
    if (count++) out += ',';
    if (!(p = proc_value(out, p, type))) return nullptr;
  }
  return nullptr;
}

const char* proc_qualifier(std::string& out, const char* ptr, void* is_association) {
  orv::Member m;
  bool fits = true;
  const char* gt = get_xml_attributes(ptr + 9, "NAME", m.name, sizeof m.name, "TYPE", m.type,
                                      sizeof m.type, &fits);
  if (!gt || !fits || orv::self_closing(gt) || !orv::is_cim_name(m.name)) return nullptr;
  if (m.type[0] && !orv::is_cim_name(m.type)) return nullptr;
  if (is_association && strncasecmp(m.name, "Association", 11) == 0) {
    *static_cast<int*>(is_association) = 1;
  }
  out += m.name;
  const char* p = next_element(gt);
  if (!p) return nullptr;
  if (elem_is(p, "VALUE.ARRAY")) {
    out += '{';
    p = proc_value_array(out, p, m.type);
    out += '}';
    if (p) p = next_element(p);
  } else if (elem_is(p, "VALUE")) {
    out += '(';
    p = proc_value(out, p, m.type);
    out += ')';
    if (p) p = next_element(p);
  }
  if (!p || !end_tag_is(p, "QUALIFIER")) return nullptr;
  return tag_close(p);
}

const char* proc_property_reference(std::string& out, const char* ptr, void*) {
  return orv::proc_property_kind(out, ptr, "PROPERTY.REFERENCE", orv::Kind::kReference);
}

const char* proc_property_array(std::string& out, const char* ptr, void*) {
  return orv::proc_property_kind(out, ptr, "PROPERTY.ARRAY", orv::Kind::kArray);
}

const char* proc_property(std::string& out, const char* ptr, void*) {
  return orv::proc_property_kind(out, ptr, "PROPERTY", orv::Kind::kScalar);
}

const char* proc_param_array(std::string& out, const char* ptr, void*) {
  return orv::proc_param_kind(out, ptr, "PARAMETER.ARRAY", orv::Kind::kArray);
}

const char* proc_param_ref(std::string& out, const char* ptr, void*) {
  return orv::proc_param_kind(out, ptr, "PARAMETER.REFERENCE", orv::Kind::kReference);
}

const char* proc_param_ref_array(std::string& out, const char* ptr, void*) {
  return orv::proc_param_kind(out, ptr, "PARAMETER.REFARRAY", orv::Kind::kRefArray);
}

const char* proc_param(std::string& out, const char* ptr, void*) {
  return orv::proc_param_kind(out, ptr, "PARAMETER", orv::Kind::kScalar);
}

const char* proc_method(std::string& out, const char* ptr, void*) {
  orv::Member m;
  const char* gt = orv::read_member(ptr, "METHOD", "TYPE", m);
  if (!gt) return nullptr;
  orv::QualifierList quals(out);
  const char* p = next_element(gt);
  while (p && elem_is(p, "QUALIFIER")) {
    if (!(p = quals.add(p))) return nullptr;
    p = next_element(p);
  }
  if (!p) return nullptr;
  quals.close();
  put_member(out, m, " ", "(");
  while (strncasecmp(p, "PARAMETER", 9) == 0) {
    bool matched = false;
    p = orv::dispatch(out, p, orv::kParamOrder, 4, nullptr, &matched);
    if (!matched || !p) return nullptr;
    if (!(p = next_element(p))) return nullptr;
    if (strncasecmp(p, "PARAMETER", 9) == 0) out += ",\n";
  }
  if (!end_tag_is(p, "METHOD")) return nullptr;
  out += ");\n\n";
  return tag_close(p);
}

char* get_super_class(const char* class_data) {
  const char* at = std::strstr(class_data, orv::kSuperClassAttr);
  if (!at) return nullptr;
  at += std::strlen(orv::kSuperClassAttr);
  if (*at == '"') ++at;
  const char* end = find_quotation_mark(at);
  if (!end) return nullptr;
  return strndup(at, static_cast<std::size_t>(end - at));
}

int write_class_head(std::string& out, const char* cn) {
  out.append("// ").append(cn).append("\n");
  return 0;
}

int write_class_mof(std::string& out, const char* cn, const char* class_data, int* is_association) {
  const char* at = std::strstr(class_data, orv::kClassStart);
  if (!at) return -1;
  const char* p = next_element(at + 1);
  if (!p) return -2;
  if (elem_is(p, "QUALIFIER")) {
    out += '[';
    while (p && elem_is(p, "QUALIFIER")) {
      if (!(p = proc_qualifier(out, p, is_association))) return -2;
      if (!(p = next_element(p))) return -2;
      out += elem_is(p, "QUALIFIER") ? ",\n" : "]\n";
    }
  }
  out.append("class ").append(cn);
  char* super = get_super_class(class_data);
  if (super) {
    bool valid = orv::is_cim_name(super);
    if (valid) out.append(" : ").append(super);
    std::free(super);
    if (!valid) return -2;
  }
  out += " {\n";
  while (p && !end_tag_is(p, "CLASS")) {
    bool matched = false;
    p = orv::dispatch(out, p, orv::kMemberOrder, 4, nullptr, &matched);
    if (!p) return -2;
    p = next_element(p);
  }
  if (!p) return -2;
  out += "};\n\n";
  return 0;
}

int write_mof_text(std::string& out, const char* cn, const char* class_data, int* is_association) {
  write_class_head(out, cn);
  return write_class_mof(out, cn, class_data, is_association) == -2 ? -1 : 0;
}

int write_mof_file_checked(FILE* fp, const char* cn, const char* class_data, int* is_association) {
  std::string out;
  int r = write_mof_text(out, cn, class_data, is_association);
  std::fwrite(out.data(), 1, out.size(), fp);
  return r;
}

int write_mof_file(FILE* fp, const char* cn, const char* class_data, int* is_association) {
  write_mof_file_checked(fp, cn, class_data, is_association);
  return 0;
}

int convert_to_mof(const char* ns, const char* cn, const char* class_data, CMPIStatus* rc) {
  using namespace orv;
  if (!ns || !cn || !class_data || !is_cim_namespace(ns) || !is_cim_name(cn)) {
    orv_log("convert_to_mof: skip class, invalid name %.60s %.60s", ns ? ns : "(null)",
            cn ? cn : "(null)");
    return -1;
  }
  if (g_prev_ns[0] == '\0' || strcasecmp(ns, g_prev_ns) != 0) {
    const char* slash = std::strrchr(ns, '/');
    const char* short_name = slash ? slash + 1 : ns;
    char staged[kStagedNamespaceSize];
    char dir[kMofPathSize];
    char path[kMofPathSize];
    int n1 = std::snprintf(staged, sizeof staged, "%s%s", kStagedNamespacePrefix, short_name);
    int n2 = std::snprintf(dir, sizeof dir, kMofDirFormat, kStageTmpDir, staged);
    int n3 = std::snprintf(path, sizeof path, "%s%s.mof", dir, short_name);
    if (n1 < 0 || n2 < 0 || n3 < 0 || static_cast<std::size_t>(n1) >= sizeof staged ||
        static_cast<std::size_t>(n2) >= sizeof dir || static_cast<std::size_t>(n3) >= sizeof path ||
        std::strlen(ns) >= sizeof g_prev_ns) {
      orv_log("convert_to_mof: skip class, namespace name too long %.60s", ns);
      return -1;
    }
    // The levels down to the schema path are made and checked as ours first, so the
    // plain paths below it are stable.
    if (!make_tmp_tree(kStageTmpDir) || mkdir_p(dir) != 0 || mkdir_p(kRegsDir) != 0) {
      set_status(rc, 1, "Create reposity failed");
      return -1;
    }
    copy_field(g_prev_ns, ns);
    copy_field(g_staged_ns, staged);
    copy_field(g_mof_path, path);
  }

  // The class's MOF text and registration entry, complete before either file is touched.
  int is_association = 0;
  std::string mof_text;
  MemStream reg;
  if (!reg.fp()) {
    set_status(rc, 1, kMsgNoMemory);
    return -1;
  }
  if (write_mof_text(mof_text, cn, class_data, &is_association) != 0) {
    orv_log("convert_to_mof: class %s of %s not converted, text ended early or malformed", cn, ns);
    return -1;
  }
  write_reg_file(reg.fp(), g_staged_ns, cn, is_association);
  std::string_view reg_text = reg.text();
  if (reg_text.empty()) {
    set_status(rc, 1, kMsgNoMemory);
    return -1;
  }

  AppendFile mof_file(g_mof_path);
  if (!mof_file.ok()) {
    set_status(rc, 1, "Open mof file failed");
    return -1;
  }
  AppendFile reg_file(kRegFile);
  if (!reg_file.ok()) {
    set_status(rc, 1, "Open reg file failed");
    return -1;
  }
  bool written = mof_file.append(mof_text) && reg_file.append(reg_text);
  bool closed = mof_file.close();
  closed = reg_file.close() && closed;
  if (!written || !closed) {
    mof_file.restore();
    reg_file.restore();
    orv_log("convert_to_mof: class %s of %s not written, files restored", cn, ns);
    set_status(rc, 1, "Write mof file failed");
    return -1;
  }
  return 0;
}
