#include "mof_model.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>

namespace moftest {
namespace {

// A small tokenizer for the converter's MOF: names, punctuation, quoted strings (with
// backslash escapes) and bare values (up to the next ",", ")" or "}").
class Reader {
 public:
  explicit Reader(const std::string& t) : t_(t) {}

  void blanks() {
    while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
  }
  bool eat(char c) {
    blanks();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    blanks();
    return i_ < t_.size() && t_[i_] == c;
  }
  bool word(std::string* out) {
    blanks();
    std::size_t s = i_;
    while (i_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[i_])) || t_[i_] == '_'))
      ++i_;
    *out = t_.substr(s, i_ - s);
    return !out->empty();
  }
  bool keyword(const char* k) {
    std::size_t save = i_;
    std::string w;
    if (word(&w) && w == k) return true;
    i_ = save;
    return false;
  }
  // A value: quoted (escapes undone) or bare. Values are not trimmed: the converter
  // writes them as they are.
  bool value(std::string* out) {
    out->clear();
    if (i_ < t_.size() && t_[i_] == '"') {
      ++i_;
      while (i_ < t_.size() && t_[i_] != '"') {
        if (t_[i_] == '\\' && i_ + 1 < t_.size()) ++i_;
        *out += t_[i_++];
      }
      return eat('"');
    }
    while (i_ < t_.size() && t_[i_] != ',' && t_[i_] != ')' && t_[i_] != '}') *out += t_[i_++];
    return i_ < t_.size();
  }
  bool line_comment(std::string* out) {
    blanks();
    if (t_.compare(i_, 3, "// ") != 0) return false;
    std::size_t e = t_.find('\n', i_);
    if (e == std::string::npos) return false;
    *out = t_.substr(i_ + 3, e - i_ - 3);
    i_ = e + 1;
    return true;
  }
  bool at_end() {
    blanks();
    return i_ == t_.size();
  }
  std::size_t pos() const { return i_; }

 private:
  const std::string& t_;
  std::size_t i_ = 0;
};

bool read_qualifiers(Reader& r, std::vector<Qualifier>* out) {
  if (!r.eat('[')) return true;
  do {
    Qualifier q;
    if (!r.word(&q.name)) return false;
    if (r.eat('(')) {
      q.has_value = true;
      std::string v;
      if (!r.value(&v) || !r.eat(')')) return false;
      q.values.push_back(v);
    } else if (r.eat('{')) {
      q.has_value = q.is_array = true;
      if (!r.eat('}')) {
        do {
          std::string v;
          if (!r.value(&v)) return false;
          q.values.push_back(v);
        } while (r.eat(','));
        if (!r.eat('}')) return false;
      }
    }
    out->push_back(q);
  } while (r.eat(','));
  return r.eat(']');
}

// "type name", "type name[]", "class REF name", "class REF name[]".
bool read_typed_name(Reader& r, Member* m, const char* scalar, const char* array, const char* ref,
                     const char* ref_array) {
  if (!r.word(&m->type)) return false;
  bool is_ref = r.keyword("REF");
  if (!r.word(&m->name)) return false;
  bool is_array = false;
  if (r.eat('[')) {
    if (!r.eat(']')) return false;
    is_array = true;
  }
  m->kind = is_ref ? (is_array ? ref_array : ref) : (is_array ? array : scalar);
  return !m->kind.empty();
}

void add_qualifiers(const pugi::xml_node& n, std::vector<Qualifier>* out) {
  for (pugi::xml_node q : n.children("QUALIFIER")) {
    Qualifier r;
    r.name = q.attribute("NAME").value();
    auto convert = [](std::string v) {
      std::string o;
      for (char c : v) {
        if (c == '"') continue;  // the quotation entity is dropped
        if (c == '\r')
          o += "&#13;";  // numeric entities stay as written
        else
          o += c;
      }
      return o;
    };
    if (pugi::xml_node a = q.child("VALUE.ARRAY")) {
      r.has_value = r.is_array = true;
      for (pugi::xml_node v : a.children("VALUE")) r.values.push_back(convert(v.child_value()));
    } else if (pugi::xml_node v = q.child("VALUE")) {
      r.has_value = true;
      r.values.push_back(convert(v.child_value()));
    }
    out->push_back(r);
  }
}

}  // namespace

bool read_mof(const std::string& text, Class* out, std::string* error) {
  Reader r(text);
  auto fail = [&](const char* what) {
    *error = std::string(what) + " at offset " + std::to_string(r.pos());
    return false;
  };
  std::string comment;
  if (!r.line_comment(&comment)) return fail("no comment line");
  if (!read_qualifiers(r, &out->qualifiers)) return fail("bad class qualifiers");
  if (!r.keyword("class") || !r.word(&out->name)) return fail("no class head");
  if (comment != out->name) return fail("comment names another class");
  if (r.eat(':') && !r.word(&out->super)) return fail("bad superclass");
  if (!r.eat('{')) return fail("no {");
  while (!r.eat('}')) {
    Member m;
    if (!read_qualifiers(r, &m.qualifiers)) return fail("bad member qualifiers");
    if (!r.word(&m.type)) return fail("no member type");
    bool is_ref = r.keyword("REF");
    if (!r.word(&m.name)) return fail("no member name");
    if (!is_ref && r.eat('(')) {
      m.kind = "METHOD";
      if (!r.eat(')')) {
        do {
          Member p;
          if (!read_qualifiers(r, &p.qualifiers)) return fail("bad parameter qualifiers");
          if (!read_typed_name(r, &p, "PARAMETER", "PARAMETER.ARRAY", "PARAMETER.REFERENCE",
                               "PARAMETER.REFARRAY")) {
            return fail("bad parameter");
          }
          m.params.push_back(p);
        } while (r.eat(','));
        if (!r.eat(')')) return fail("no )");
      }
    } else if (is_ref) {
      m.kind = "PROPERTY.REFERENCE";
    } else if (r.eat('[')) {
      if (!r.eat(']')) return fail("bad array");
      m.kind = "PROPERTY.ARRAY";
    } else {
      m.kind = "PROPERTY";
    }
    if (!r.eat(';')) return fail("no ;");
    out->members.push_back(m);
  }
  if (!r.eat(';') || !r.at_end()) return fail("bad class end");
  return true;
}

bool read_cimxml(const std::string& text, Class* out, std::string* error) {
  pugi::xml_document doc;
  pugi::xml_parse_result res = doc.load_buffer(text.data(), text.size());
  if (!res) {
    *error = res.description();
    return false;
  }
  pugi::xml_node cls = doc.select_node("//CLASS").node();
  if (!cls) {
    *error = "no CLASS";
    return false;
  }
  out->name = cls.attribute("NAME").value();
  out->super = cls.attribute("SUPERCLASS").value();
  add_qualifiers(cls, &out->qualifiers);
  for (pugi::xml_node n : cls.children()) {
    std::string kind = n.name();
    if (kind.rfind("PROPERTY", 0) != 0 && kind != "METHOD") continue;
    Member m;
    m.kind = kind;
    m.name = n.attribute("NAME").value();
    m.type = n.attribute(kind == "PROPERTY.REFERENCE" ? "REFERENCECLASS" : "TYPE").value();
    add_qualifiers(n, &m.qualifiers);
    for (pugi::xml_node p : n.children()) {
      std::string pk = p.name();
      if (pk.rfind("PARAMETER", 0) != 0) continue;
      Member pm;
      pm.kind = pk;
      pm.name = p.attribute("NAME").value();
      bool ref = pk == "PARAMETER.REFERENCE" || pk == "PARAMETER.REFARRAY";
      pm.type = p.attribute(ref ? "REFERENCECLASS" : "TYPE").value();
      add_qualifiers(p, &pm.qualifiers);
      m.params.push_back(pm);
    }
    out->members.push_back(m);
  }
  return true;
}

}  // namespace moftest
