// A class as a comparable record, read either from the MOF the converter writes or from
// the CIM-XML it was made from, so tests can compare the two member by member.
#pragma once

#include <string>
#include <vector>

namespace moftest {

struct Qualifier {
  std::string name;
  bool has_value = false;
  bool is_array = false;
  std::vector<std::string> values;
  bool operator==(const Qualifier& o) const {
    return name == o.name && has_value == o.has_value && is_array == o.is_array &&
           values == o.values;
  }
};

// A property, method or parameter. kind: "PROPERTY", "PROPERTY.ARRAY",
// "PROPERTY.REFERENCE", "METHOD", "PARAMETER", "PARAMETER.ARRAY", ...
struct Member {
  std::string kind;
  std::string name;
  std::string type;  // or the reference class
  std::vector<Qualifier> qualifiers;
  std::vector<Member> params;
  bool operator==(const Member& o) const {
    return kind == o.kind && name == o.name && type == o.type && qualifiers == o.qualifiers &&
           params == o.params;
  }
};

struct Class {
  std::string name;
  std::string super;
  std::vector<Qualifier> qualifiers;
  std::vector<Member> members;
};

// Reads one "// name" comment and class declaration as the converter writes it. Returns
// false with *error set when the text is not of that form.
bool read_mof(const std::string& text, Class* out, std::string* error);

// Reads the CLASS element of a GetClass response. Value texts are given as the converter
// writes them (a quotation entity is dropped, a carriage return entity stays as written).
bool read_cimxml(const std::string& text, Class* out, std::string* error);

}  // namespace moftest
